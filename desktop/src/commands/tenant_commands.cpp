/*
 * Sends the tenant commands as signed-in requests, except set_active_tenant, which only changes
 * the session's client. The tenant set there stays with that client, so later commands need not
 * name it. The request lambdas may run a second time after a 401, so they pass views and
 * references to the arguments and move nothing.
 */
#include "commands/tenant_commands.hpp"

#include <zuvavir/core/white_space.hpp>

#include "commands/signed_in_call.hpp"

namespace zuvavir::desktop {

using core::ApiClient;

Answer list_tenants(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.get_json("/admin/tenants"); });
}

Answer set_active_tenant(AdminState& state, std::optional<std::string> tenant_id) {
  // Uses with_session directly because there is no request to repeat. The lock is still needed, as
  // other commands use the same client, and the empty outcome reaches the page as JSON null.
  return to_answer(with_session(state, [&](Session& session) -> Outcome<void> {
    session.client->set_tenant(tenant_id.value_or(std::string()));
    return {};
  }));
}

Answer create_tenant(AdminState& state, std::string name, std::optional<std::string> parent_id) {
  // A view into name, which outlives both possible runs of the lambda.
  const std::string_view trimmed = core::trim_white_space(name);
  return signed_in_answer(state, [&](ApiClient& client) {
    // parent_id is dereferenced only when present, and a missing parent is passed on as none
    // rather than as an empty id.
    return client.create_tenant(trimmed, parent_id ? std::optional<std::string_view>(*parent_id) : std::nullopt);
  });
}

Answer update_tenant(AdminState& state, std::string tenant_id, std::optional<std::string> name,
                     std::optional<bool> active) {
  return signed_in_answer(state, [&](ApiClient& client) {
    // A missing name or active is passed on as none, which keeps "not given" apart from an empty
    // name or false.
    return client.update_tenant(tenant_id, name ? std::optional<std::string_view>(*name) : std::nullopt, active);
  });
}

Answer delete_tenant(AdminState& state, std::string tenant_id) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.delete_tenant(tenant_id); });
}

Answer tenant_domains(AdminState& state, std::string tenant_id) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.tenant_domains(tenant_id); });
}

Answer set_tenant_domains(AdminState& state, std::string tenant_id, std::vector<std::string> domains) {
  return signed_in_answer(state,
                          [&](ApiClient& client) { return client.set_tenant_domains(tenant_id, domains); });
}

Answer claim_domain(AdminState& state, std::string tenant_id, std::string domain) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.claim_domain(tenant_id, domain); });
}

Answer set_recovery_admin(AdminState& state, std::string tenant_id, std::optional<std::string> user_id) {
  // Made outside the lambda so that it lives through a repeated call. A missing id and an empty
  // one are sent alike.
  const std::string admin = user_id.value_or(std::string());
  return signed_in_answer(state, [&](ApiClient& client) { return client.set_recovery_admin(tenant_id, admin); });
}

Answer set_sso_only_login(AdminState& state, std::string tenant_id, bool enabled) {
  return signed_in_answer(state,
                          [&](ApiClient& client) { return client.set_sso_only_login(tenant_id, enabled); });
}

}  // namespace zuvavir::desktop
