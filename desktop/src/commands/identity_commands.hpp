#pragma once
// Single sign-on configuration, SCIM provisioning tokens, policies and the
// activity log of the active tenant: server JSON passed through unchanged.

#include <string>

#include <nlohmann/json.hpp>

#include <zuvavir/core/secret_json.hpp>

#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

Answer get_sso_config(AdminState& state);
// The configuration may carry the identity provider's client secret.
Answer set_sso_config(AdminState& state, core::SecretJson config);
// Tests the configuration the server has stored.
Answer test_sso_config(AdminState& state);
Answer list_scim_tokens(AdminState& state);
Answer create_scim_token(AdminState& state, std::string name);
Answer delete_scim_token(AdminState& state, std::string token_id);
Answer get_policies(AdminState& state);
Answer set_policies(AdminState& state, nlohmann::json policies);
// `query` is empty or "?..." without '#', white space or control characters;
// anything else is refused before a request is made.
Answer list_audit(AdminState& state, std::string query);

// Whether `query` may be appended to the activity-log path as it is.
bool is_valid_audit_query(std::string_view query);

}  // namespace zuvavir::desktop
