/*
 * Sends the single sign-on, SCIM, policy and activity-log commands as signed-in requests and hands
 * the server's JSON back as the page's answer. All but list_audit go through signed_in_answer,
 * which locks the session, runs the lambda and, after a 401, refreshes and runs it once more. A
 * lambda may therefore run twice and must not move from what it captures. list_audit spells out
 * the same chain so that it can check its query before the call.
 */
#include "commands/identity_commands.hpp"

#include <zuvavir/core/white_space.hpp>

#include "commands/signed_in_call.hpp"

namespace zuvavir::desktop {

using core::ApiClient;

Answer get_sso_config(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.get_json("/admin/sso-config"); });
}

Answer set_sso_config(AdminState& state, core::SecretJson config) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.put_json("/admin/sso-config", config.get()); });
}

Answer test_sso_config(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.test_sso_config(); });
}

Answer list_scim_tokens(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.get_json("/admin/scim-tokens"); });
}

Answer create_scim_token(AdminState& state, std::string name) {
  // A view into name, which must stay unchanged until the call, and a possible repeat, is over.
  const std::string_view trimmed = core::trim_white_space(name);
  return signed_in_answer(state, [&](ApiClient& client) { return client.create_scim_token(trimmed); });
}

Answer delete_scim_token(AdminState& state, std::string token_id) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.delete_scim_token(token_id); });
}

Answer get_policies(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.get_json("/admin/policies"); });
}

Answer set_policies(AdminState& state, nlohmann::json policies) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.put_json("/admin/policies", policies); });
}

// "?limit=5" passes; "limit=5" fails for its first character, "?a#b" for the '#' and "?a b" for
// the space. Empty is answered first because front() on an empty view is undefined.
bool is_valid_audit_query(std::string_view query) {
  if (query.empty()) return true;
  return query.front() == '?' && query.find('#') == std::string_view::npos && !core::has_white_space_or_control(query);
}

// The check sits inside the session body, so without a session the answer is "not signed in" even
// for a bad query.
Answer list_audit(AdminState& state, std::string query) {
  return to_answer(with_session(state, [&](Session& session) -> Outcome<core::FreeJson> {
    // The text goes into the request path unencoded, so it must not be able
    // to end the path's query or the request line.
    if (!is_valid_audit_query(query)) return std::unexpected(std::string("invalid audit query"));
    return call_with_refresh(session, [&](ApiClient& client) { return client.list_audit(query); });
  }));
}

}  // namespace zuvavir::desktop
