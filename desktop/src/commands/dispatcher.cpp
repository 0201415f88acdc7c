#include "commands/dispatcher.hpp"

#include <algorithm>
#include <array>

#include "commands/arguments.hpp"

namespace zuvavir::desktop {

namespace {

constexpr std::array<std::string_view, 43> kCommands = {
    "admin_status",        "admin_logout",         "admin_login",        "admin_sso_availability",
    "admin_sso_login",     "admin_sso_complete",   "set_active_tenant",  "list_tenants",
    "create_tenant",       "update_tenant",        "delete_tenant",      "tenant_domains",
    "set_tenant_domains",  "claim_domain",         "set_recovery_admin", "set_sso_only_login",
    "list_users",          "set_user_role",        "set_user_permissions", "set_user_active",
    "move_user",           "list_user_devices",    "approve_user_device", "issue_recovery_code",
    "list_groups",         "create_group",         "delete_group",       "set_group_member",
    "list_shared_folders", "keyed_folders",        "create_shared_folder", "delete_shared_folder",
    "set_member",          "remove_member",        "get_sso_config",     "set_sso_config",
    "test_sso_config",     "list_scim_tokens",     "create_scim_token",  "delete_scim_token",
    "get_policies",        "set_policies",         "list_audit",
};

}  // namespace

bool dispatch(AdminState& /*state*/, std::string_view name, const nlohmann::json& /*args*/, Reply reply) {
  if (std::find(kCommands.begin(), kCommands.end(), name) == kCommands.end()) return false;
  reply(std::unexpected(std::string("not implemented")));
  return true;
}

}  // namespace zuvavir::desktop
