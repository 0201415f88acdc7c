#pragma once
// The common end of both sign-ins: profile and administrator check, the
// sharing key pair (opened, or made and uploaded on first use), the folder-key
// map and the last-server file. Touches no slot of AdminState.

#include <expected>
#include <memory>
#include <string>

#include <zuvavir/core/api.hpp>
#include <zuvavir/core/secret_bytes.hpp>

#include "commands/admin_state.hpp"

namespace zuvavir::desktop {

// Always wipes `vault_key`. The error is the command's answer text.
std::expected<Session, std::string> finish_login(std::unique_ptr<core::ApiClient> client, std::string email,
                                                 std::string server_url, core::SecretBytes vault_key,
                                                 core::SecretString refresh_token);

}  // namespace zuvavir::desktop
