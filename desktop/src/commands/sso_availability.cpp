/*
 * Asks a server, without a session, whether an email address can use single sign-on. A bad address
 * or failed request yields a default-constructed SsoAvailability, so the page gets the same three
 * fields either way.
 */
#include <zuvavir/core/api.hpp>
#include <zuvavir/core/records.hpp>
#include <zuvavir/core/server_url.hpp>
#include <zuvavir/core/sso.hpp>

#include "commands/signin_commands.hpp"

namespace zuvavir::desktop {
namespace {

core::SsoAvailability probe(std::string_view server_url, std::string_view email) {
  auto canonical = core::normalize_server_address(server_url);
  if (!canonical) return {};
  core::ApiClient client(core::server_base_url(*canonical));
  // Encoded so that a character such as '&' stays part of the email instead of starting another
  // parameter.
  auto answer = client.get_record<core::SsoAvailability>("/auth/sso/config?email=" + core::percent_encode(email));
  if (!answer) return {};
  return std::move(*answer);
}

}  // namespace

Answer admin_sso_availability(std::string server_url, std::string email) {
  const core::SsoAvailability availability = probe(server_url, email);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = availability.enabled;
  out["required"] = availability.required;
  out["provider"] = availability.provider;
  return out;
}

}  // namespace zuvavir::desktop
