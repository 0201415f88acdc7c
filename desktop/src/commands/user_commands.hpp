#pragma once
// User accounts of the active tenant, approval of their new devices and
// one-time recovery codes (both open the user's escrowed vault key with the
// administrator's private key; the plain key never outlives the command).

#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

Answer list_users(AdminState& state);
Answer set_user_role(AdminState& state, std::string user_id, std::string role);
Answer set_user_permissions(AdminState& state, std::string user_id, nlohmann::json permissions);
Answer set_user_active(AdminState& state, std::string user_id, bool active);
Answer move_user(AdminState& state, std::string user_id, std::string target_tenant_id);
Answer list_user_devices(AdminState& state, std::string user_id);
// Seals the user's vault key to the device's public key and approves it.
Answer approve_user_device(AdminState& state, std::string user_id, std::string device_id);
// Answers the new recovery code; the server gets only its hash and the
// vault key wrapped under a key derived from it.
Answer issue_recovery_code(AdminState& state, std::string user_id);

}  // namespace zuvavir::desktop
