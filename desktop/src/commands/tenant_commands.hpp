#pragma once
// Tenants and their email domains, and the tenant every later call acts on.

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

Answer list_tenants(AdminState& state);
// None clears the active tenant; no server call.
Answer set_active_tenant(AdminState& state, std::optional<std::string> tenant_id);
// Answers the new tenant's id.
Answer create_tenant(AdminState& state, std::string name, std::optional<std::string> parent_id);
Answer update_tenant(AdminState& state, std::string tenant_id, std::optional<std::string> name,
                     std::optional<bool> active);
Answer delete_tenant(AdminState& state, std::string tenant_id);
Answer tenant_domains(AdminState& state, std::string tenant_id);
Answer set_tenant_domains(AdminState& state, std::string tenant_id, std::vector<std::string> domains);
Answer claim_domain(AdminState& state, std::string tenant_id, std::string domain);
// None names no recovery administrator (sent as the empty id).
Answer set_recovery_admin(AdminState& state, std::string tenant_id, std::optional<std::string> user_id);
Answer set_sso_only_login(AdminState& state, std::string tenant_id, bool enabled);

}  // namespace zuvavir::desktop
