#pragma once
// A stateful directory behind the fake vault's /api/v1/admin/* routes: a tree
// of tenants with domains, users with roles, permissions and devices, groups,
// shared folders with their members' sealed keys, single sign-on settings,
// SCIM tokens, policies and an activity log. Every change answers as a server
// would and appends an activity row. Accounts and their keys stay in
// FakeAccounts; memberships and roles are mirrored there so the next sign-in
// (and "/me") sees them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_accounts.hpp"
#include "fake/fake_vault_server.hpp"

namespace zuvavir::testing {

struct FakeTenantOptions {
  std::string name;
  std::optional<std::string> parent_id;  // none: a top tenant
  std::string kind = "standard";         // "standard", "public" or "family"
  std::vector<std::string> domains;
  bool active = true;
  bool sso_only_login = false;
};

struct FakeAuditOptions {
  std::string created_at;  // "2024-05-01T10:00:00.000Z"; empty: now
  std::string actor_email;
  std::string action;
  std::string target_name;
  std::string detail;
  std::string ip = "127.0.0.1";
};

class FakeDirectory {
 public:
  // Registers the administration routes on `server`; both must outlive it.
  FakeDirectory(FakeVaultServer& server, FakeAccounts& accounts);
  ~FakeDirectory();
  FakeDirectory(const FakeDirectory&) = delete;
  FakeDirectory& operator=(const FakeDirectory&) = delete;

  // Seeding (no activity rows). Each returns the new object's id and throws
  // std::runtime_error on an unknown tenant, user or parent.
  std::string add_tenant(const FakeTenantOptions& options);
  // Makes an account (by email) a user of the tenant with that role.
  void add_user(const std::string& email, const std::string& tenant_id, const std::string& role, bool active = true,
                nlohmann::json permissions = nlohmann::json::object());
  void name_device(const std::string& device_id, const std::string& name);
  void set_recovery_admin(const std::string& tenant_id, const std::string& user_id);
  std::string add_group(const std::string& tenant_id, const std::string& name,
                        const std::vector<std::string>& member_ids);
  // A fresh folder key sealed to every member (user id, role); members need a key pair.
  std::string add_shared_folder(const std::string& tenant_id, const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& members,
                                std::uint64_t item_count = 0, const std::string& updated_at = {});
  // Stored fields: enabled, provider, issuer, clientId, clientSecret, enforce.
  void set_sso_config(const std::string& tenant_id, const nlohmann::json& config);
  // The single sign-on of each address's tenant as the directory holds it now
  // (enabled, and required when enforced), for FakeAccounts::set_sso_offers.
  // It takes only the directory's lock and answers none once it is gone.
  SsoOffers sso_offers() const;
  std::string add_scim_token(const std::string& tenant_id, const std::string& name, const std::string& created_at,
                             std::optional<std::string> last_used_at = std::nullopt);
  void set_policies(const std::string& tenant_id, const nlohmann::json& policies);
  void add_audit(const std::string& tenant_id, const FakeAuditOptions& row);

  // Inspection for tests.
  std::vector<nlohmann::json> audit_rows(const std::string& tenant_id) const;  // oldest first
  // The vault key sealed to a device by its approval, once approved.
  std::optional<Bytes> approved_device_key(const std::string& device_id) const;
  // The recovery record stored for a user: {kdf, ticketHash, wrappedVaultKey}.
  std::optional<nlohmann::json> recovery_of(const std::string& user_id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ", `seconds_ago` before now.
std::string fake_timestamp(std::int64_t seconds_ago = 0);

}  // namespace zuvavir::testing
