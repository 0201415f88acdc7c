/*
 * Runs single sign-on through the user's browser and leaves the result in the pending slot.
 * browser_signin opens a local listener, points the browser at the server with that listener as
 * the redirect, waits for the code and exchanges it for tokens. No vault is opened here: the
 * wrapped key and its parameters wait in PendingSso until admin_sso_complete takes them. The slot
 * is written only when every step has succeeded.
 */
#include <utility>

#include <zuvavir/core/api.hpp>
#include <zuvavir/core/base64.hpp>
#include <zuvavir/core/records.hpp>
#include <zuvavir/core/server_url.hpp>
#include <zuvavir/core/sso.hpp>

#include "commands/admin_state.hpp"
#include "commands/signin_commands.hpp"
#include "shell/browser_launch.hpp"
#include "shell/loopback_listener.hpp"

namespace zuvavir::desktop {
namespace {

// The halves part in admin_sso_login: pending goes into the slot, state only to the page.
struct BrowserSignin {
  PendingSso pending;
  std::string state;
};

std::expected<BrowserSignin, std::string> browser_signin(const std::string& server_url, const std::string& email,
                                                         const SsoLoginOptions& options) {
  // The listener comes first: its failure wins over a bad address.
  auto listener = LoopbackListener::open();
  if (!listener) return std::unexpected(sso_error_text(listener.error()));

  auto canonical = core::normalize_server_address(server_url);
  if (!canonical) return std::unexpected(core::server_address_error_text(canonical.error()));
  const std::string base_url = core::server_base_url(*canonical);
  auto client = std::make_unique<core::ApiClient>(base_url);

  // The redirect is the open listener's own address, so this cannot be built earlier. Both values
  // are encoded so that neither can add parameters to the address.
  const std::string browser_address = base_url + "/api/v1/auth/sso/start?redirect=" +
                                      core::percent_encode(listener->redirect_address()) +
                                      "&email=" + core::percent_encode(email);
  const bool started = options.open_browser ? options.open_browser(browser_address)
                                            : open_system_browser(browser_address);
  if (!started) return std::unexpected(std::string("could not open your browser"));

  // Counted from after the browser's start, on a clock that changes to the system time do not
  // move. With the defaults the whole wait is 300 seconds, of which one connection may use 1
  // second to send its request line.
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  auto code = listener->wait_for_code(deadline, options.read_timeout);
  if (!code) return std::unexpected(sso_error_text(code.error()));

  auto exchanged = client->sso_exchange(code->view());
  if (!exchanged) return std::unexpected(core::api_error_text(exchanged.error()));

  std::optional<PendingVault> vault;
  // Without a vault there is nothing to unlock and vault stays empty. With one, the key parameters
  // are required, since the master key cannot be derived without them.
  if (exchanged->has_vault) {
    if (!exchanged->kdf) return std::unexpected(std::string("server did not return key parameters"));
    auto wrapped = core::base64_decode(exchanged->wrapped_vault_key.value_or(std::string()));
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    vault = PendingVault{std::move(*wrapped), std::move(*exchanged->kdf)};
  }
  // complete later branches on this same optional, so the state told to the page matches the path
  // the next command takes.
  std::string state = vault ? "needs_unlock" : "needs_setup";
  return BrowserSignin{PendingSso{std::move(client), std::move(exchanged->email), std::move(*canonical),
                                  std::move(exchanged->access_token), std::move(exchanged->refresh_token),
                                  std::move(vault)},
                       std::move(state)};
}

}  // namespace

Answer admin_sso_login(AdminState& state, std::string server_url, std::string email, SsoLoginOptions options) {
  // Holds the slot alive through the browser wait, which can last minutes; no lock is taken until
  // store.
  const std::shared_ptr<PendingSsoSlot> slot = state.pending_sso;
  auto signin = browser_signin(server_url, email, options);
  if (!signin) return std::unexpected(std::move(signin.error()));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = signin->state;
  // Copied before the store below moves pending away.
  out["email"] = signin->pending.email;
  slot->store(std::move(signin->pending));
  return out;
}

}  // namespace zuvavir::desktop
