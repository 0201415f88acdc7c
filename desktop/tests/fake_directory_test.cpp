// The demo organisation on the fake vault, driven through the real
// dispatcher after a real password sign-in: changes show in the next list,
// keys sealed by the console open with the holders' keys (checked with
// libsodium), and refusals come back as the console's error texts.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_fixture.hpp"
#include "fake/demo_seed.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;
using zuvavir::testing::DemoOptions;
using zuvavir::testing::DemoVault;

DemoOptions cheap_demo() {
  DemoOptions options;
  options.memory_kib = 16384;
  options.iterations = 2;
  options.parallelism = 1;
  return options;
}

class DemoDirectory : public CommandTest {
 protected:
  explicit DemoDirectory(const DemoOptions& options = cheap_demo()) : demo(server, options) {}

  json sign_in() {
    return call("admin_login", {{"serverUrl", server.base_url()},
                                {"email", demo.sign_in.email},
                                {"masterPassword", demo.sign_in.password}})
        .value();
  }

  // The row of a list answer whose `key` equals `value` (null when none).
  static json row(const json& rows, const std::string& key, const std::string& value) {
    for (const auto& r : rows) {
      if (r.value(key, json()) == value) return r;
    }
    return nullptr;
  }
  json user(const std::string& email) { return row(call("list_users").value(), "email", email); }
  std::string user_id(const std::string& email) { return user(email).value("id", ""); }
  std::vector<std::string> audit_actions() {
    std::vector<std::string> actions;
    for (const auto& r : demo.directory.audit_rows(demo.sign_in.root_tenant_id)) actions.push_back(r["action"]);
    return actions;
  }

  DemoVault demo;
};

class DemoWithConsoleCosts : public DemoDirectory {
 protected:
  DemoWithConsoleCosts() : DemoDirectory(DemoOptions{}) {}
};

TEST_F(DemoWithConsoleCosts, SeedsAnOrganisationThatTheConsoleSignsInTo) {
  const json status = sign_in();
  ASSERT_EQ(status.value("signedIn", false), true) << status;
  EXPECT_EQ(status["email"], "admin@demo.example");
  EXPECT_EQ(status["tenantId"], demo.sign_in.root_tenant_id);
  EXPECT_EQ(status["role"], "root_admin");
  // The two folders the administrator belongs to came with keys sealed to it.
  EXPECT_EQ(call("keyed_folders").value().size(), 2u);

  const json tenants = call("list_tenants").value();
  ASSERT_EQ(tenants.size(), 7u);
  EXPECT_EQ(tenants[0]["depth"], 0);
  EXPECT_EQ(tenants[0]["isRoot"], true);
  for (const auto& t : tenants) {
    for (const char* key : {"id", "name", "parentId", "depth", "isRoot", "kind", "domains", "users", "folders",
                            "active", "recoveryAdminId", "ssoOnlyLogin"}) {
      EXPECT_TRUE(t.contains(key)) << key << " missing in " << t;
    }
  }
  EXPECT_EQ(row(tenants, "name", "Platform team")["depth"], 2);
  EXPECT_EQ(row(tenants, "name", "Public")["kind"], "public");
  EXPECT_EQ(row(tenants, "name", "Old subsidiary")["active"], false);
  EXPECT_EQ(tenants[0]["recoveryAdminId"], status["userId"]);

  const json users = call("list_users").value();
  // Three pages of ten on the Users tab.
  ASSERT_EQ(users.size(), 24u);
  for (const auto& u : users) {
    for (const char* key :
         {"id", "email", "role", "active", "hasKeys", "isAdmin", "publicKey", "permissions", "pendingDevices"}) {
      EXPECT_TRUE(u.contains(key)) << key << " missing in " << u;
    }
  }
  EXPECT_EQ(user("lee.chen@demo.example")["hasKeys"], false);
  EXPECT_EQ(user("jonas.berg@demo.example")["pendingDevices"], 1);
  EXPECT_EQ(user("maria.rossi@demo.example")["active"], false);
  // An administrator who never signed in, and grants on a plain user.
  EXPECT_EQ(user("nina.patel@demo.example")["isAdmin"], true);
  EXPECT_EQ(user("nina.patel@demo.example")["hasKeys"], false);
  EXPECT_EQ(user("omar.haddad@demo.example")["isAdmin"], false);
  EXPECT_EQ(user("omar.haddad@demo.example")["permissions"]["folders"]["read"], true);
  EXPECT_EQ(user("grace.liu@demo.example")["pendingDevices"], 2);

  const json folders = call("list_shared_folders").value();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(row(folders, "name", "Infrastructure")["members"].size(), 3u);
  EXPECT_EQ(call("list_groups").value().size(), 3u);
  EXPECT_EQ(call("get_sso_config").value()["clientSecretSet"], true);
  EXPECT_EQ(call("get_policies").value()["minMasterPasswordLength"], 12);
  const json tokens = call("list_scim_tokens").value();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_FALSE(tokens[0].contains("token"));
}

// The sign-in side reads the directory as it is now: what the Identity tab
// saves is what the next sign-in screen is offered.
TEST_F(DemoDirectory, SignOnFollowsTheIdentitySettingsAsSaved) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const auto offered = [&](const std::string& email) {
    return call("admin_sso_availability", {{"serverUrl", server.base_url()}, {"email", email}}).value();
  };
  const json off = {{"enabled", false}, {"required", false}, {"provider", ""}};
  EXPECT_EQ(offered(demo.sign_in.sso_email), json({{"enabled", true}, {"required", false}, {"provider", "entra"}}));
  EXPECT_EQ(offered("amara.okafor@demo.example"), offered(demo.sign_in.sso_email));

  struct Saved {
    json config;
    json answer;
  };
  const std::vector<Saved> steps = {
      {{{"enabled", true}, {"provider", "okta"}, {"enforce", true}},
       {{"enabled", true}, {"required", true}, {"provider", "okta"}}},
      {{{"enabled", false}}, off},
      {{{"enabled", true}, {"enforce", false}}, {{"enabled", true}, {"required", false}, {"provider", "okta"}}},
  };
  for (const Saved& step : steps) {
    SCOPED_TRACE(step.config.dump());
    ASSERT_TRUE(call("set_sso_config", {{"config", step.config}}).ok());
    EXPECT_EQ(offered("amara.okafor@demo.example"), step.answer);
  }
  // Engineering's own settings leave it off there.
  EXPECT_EQ(offered("ops@eng.demo.example"), off);
}

TEST_F(DemoDirectory, ActivityPagesNewestFirstWithFilters) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const json first = call("list_audit", {{"query", "?limit=100"}}).value();
  ASSERT_EQ(first.size(), 100u);
  for (std::size_t i = 1; i < first.size(); ++i) {
    EXPECT_GE(first[i - 1]["createdAt"].get<std::string>(), first[i]["createdAt"].get<std::string>());
  }
  for (const char* key : {"id", "createdAt", "actorEmail", "action", "targetName", "detail", "ip"}) {
    EXPECT_TRUE(first[0].contains(key)) << key;
  }
  const std::string last = first.back()["createdAt"];
  const json older = call("list_audit", {{"query", "?before=" + last + "&limit=100"}}).value();
  ASSERT_FALSE(older.empty());
  EXPECT_LT(older.size(), 100u);
  EXPECT_LT(older[0]["createdAt"].get<std::string>(), last);

  const json logins = call("list_audit", {{"query", "?action=user.login&limit=100"}}).value();
  ASSERT_FALSE(logins.empty());
  EXPECT_TRUE(std::all_of(logins.begin(), logins.end(), [](const json& r) { return r["action"] == "user.login"; }));
  EXPECT_EQ(call("list_audit", {{"query", "?limit=5"}}).value().size(), 5u);
  EXPECT_EQ(call("list_audit", {{"query", "?limit=x"}}).error(),
            R"(server error: HTTP 400: {"error":"limit must be a whole number from 1 to 1000"})");
}

TEST_F(DemoDirectory, TenantChangesShowInTheNextListAndAreLogged) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const std::size_t logged = audit_actions().size();
  const json id = call("create_tenant", {{"name", "  Research  "}, {"parentId", nullptr}}).value();
  ASSERT_TRUE(id.is_string()) << id;
  json created = row(call("list_tenants").value(), "id", id);
  EXPECT_EQ(created["name"], "Research");
  EXPECT_EQ(created["parentId"], demo.sign_in.root_tenant_id);
  EXPECT_EQ(created["depth"], 1);

  ASSERT_TRUE(call("update_tenant", {{"tenantId", id}, {"name", "R&D"}, {"active", false}}).ok());
  ASSERT_TRUE(call("set_tenant_domains", {{"tenantId", id}, {"domains", {"RD.demo.example", ""}}}).ok());
  created = row(call("list_tenants").value(), "id", id);
  EXPECT_EQ(created["name"], "R&D");
  EXPECT_EQ(created["active"], false);
  EXPECT_EQ(created["domains"], json({"rd.demo.example"}));
  EXPECT_EQ(call("tenant_domains", {{"tenantId", id}}).value(), json({{"domains", {"rd.demo.example"}}}));

  ASSERT_TRUE(call("delete_tenant", {{"tenantId", id}}).ok());
  EXPECT_TRUE(row(call("list_tenants").value(), "id", id).is_null());
  const auto actions = audit_actions();
  EXPECT_EQ(std::vector<std::string>(actions.begin() + static_cast<long>(logged), actions.end()),
            (std::vector<std::string>{"tenant.create", "tenant.suspend", "tenant.domains", "tenant.delete"}));
}

TEST_F(DemoDirectory, RefusedTenantChangesAnswerTheServersText) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const json tenants = call("list_tenants").value();
  const std::string root = demo.sign_in.root_tenant_id;
  const std::string eng = row(tenants, "name", "Engineering")["id"];
  const std::string sales = row(tenants, "name", "Sales")["id"];
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"delete_tenant", {{"tenantId", eng}}, "only an empty tenant can be deleted"},
      {"update_tenant", {{"tenantId", root}, {"active", false}}, "your own top tenant cannot be suspended"},
      {"delete_tenant", {{"tenantId", "tenant-none"}}, "tenant not found"},
      {"set_tenant_domains",
       {{"tenantId", eng}, {"domains", {"sales.demo.example"}}},
       "sales.demo.example already belongs to Sales"},
      {"claim_domain", {{"tenantId", sales}, {"domain", "other.example"}}, "own domains can be claimed"},
      {"create_tenant", {{"name", "   "}, {"parentId", nullptr}}, "name required"},
  };
  for (const auto& c : cases) {
    const std::string error = call(c.command, c.args).error();
    EXPECT_TRUE(error.starts_with("server error: HTTP 4")) << c.command << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.command << ": " << error;
  }
  EXPECT_EQ(call("list_tenants").value(), tenants);  // nothing changed
}

TEST_F(DemoDirectory, ClaimingADomainSweepsItsAccountsOutOfPublic) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const json tenants = call("list_tenants").value();
  const std::string sales = row(tenants, "name", "Sales")["id"];
  const json answer = call("claim_domain", {{"tenantId", sales}, {"domain", "sales.demo.example"}}).value();
  EXPECT_EQ(answer["moved"], 1);
  ASSERT_TRUE(call("set_active_tenant", {{"tenantId", sales}}).ok());
  const json users = call("list_users").value();
  EXPECT_FALSE(row(users, "email", "alex.kim@sales.demo.example").is_null());
  EXPECT_EQ(row(call("list_tenants").value(), "name", "Public")["users"], 1);
}

TEST_F(DemoDirectory, TheActiveTenantScopesEveryList) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const std::string eng = row(call("list_tenants").value(), "name", "Engineering")["id"];
  ASSERT_TRUE(call("set_active_tenant", {{"tenantId", eng}}).ok());
  const json users = call("list_users").value();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_FALSE(row(users, "email", "ops@eng.demo.example").is_null());
  EXPECT_EQ(call("list_groups").value().size(), 1u);
  EXPECT_EQ(call("get_policies").value()["sharedFolderCreation"], "managers");
  ASSERT_TRUE(call("set_policies", {{"policies", {{"minMasterPasswordLength", 20}}}}).ok());
  EXPECT_EQ(call("get_policies").value(), json({{"minMasterPasswordLength", 20}}));

  ASSERT_TRUE(call("set_active_tenant", {{"tenantId", "tenant-none"}}).ok());
  EXPECT_EQ(call("list_users").error(), R"(server error: HTTP 404: {"error":"tenant not found"})");
  ASSERT_TRUE(call("set_active_tenant", {{"tenantId", nullptr}}).ok());
  EXPECT_EQ(call("get_policies").value()["minMasterPasswordLength"], 12);
}

TEST_F(DemoDirectory, UserAndGroupChangesShowInTheNextList) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const std::string lee = user_id("lee.chen@demo.example");
  ASSERT_TRUE(call("set_user_role", {{"userId", lee}, {"role", "admin"}}).ok());
  ASSERT_TRUE(call("set_user_active", {{"userId", lee}, {"active", false}}).ok());
  const json permissions = {{"folders", {{"read", true}}}, {"extra", 1}};
  ASSERT_TRUE(call("set_user_permissions", {{"userId", lee}, {"permissions", permissions}}).ok());
  json row_now = user("lee.chen@demo.example");
  EXPECT_EQ(row_now["role"], "admin");
  EXPECT_EQ(row_now["isAdmin"], true);
  EXPECT_EQ(row_now["active"], false);
  EXPECT_EQ(row_now["permissions"], permissions);
  EXPECT_NE(call("set_user_role", {{"userId", lee}, {"role", "owner"}}).error().find("HTTP 400"), std::string::npos);

  ASSERT_TRUE(call("create_group", {{"name", " Auditors "}}).ok());
  const std::string group = row(call("list_groups").value(), "name", "Auditors")["id"];
  ASSERT_TRUE(call("set_group_member", {{"groupId", group}, {"userId", lee}, {"member", true}}).ok());
  EXPECT_EQ(row(call("list_groups").value(), "id", group)["memberIds"], json({lee}));
  ASSERT_TRUE(call("set_group_member", {{"groupId", group}, {"userId", lee}, {"member", false}}).ok());
  EXPECT_EQ(row(call("list_groups").value(), "id", group)["memberIds"], json::array());
  ASSERT_TRUE(call("delete_group", {{"groupId", group}}).ok());
  EXPECT_TRUE(row(call("list_groups").value(), "id", group).is_null());

  const std::string eng = row(call("list_tenants").value(), "name", "Engineering")["id"];
  ASSERT_TRUE(call("move_user", {{"userId", lee}, {"targetTenantId", eng}}).ok());
  EXPECT_TRUE(user("lee.chen@demo.example").is_null());
  EXPECT_EQ(row(call("list_tenants").value(), "id", eng)["users"], 3);
}

TEST_F(DemoDirectory, ADemotedAdministratorIsRefused) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  ASSERT_TRUE(call("set_user_role", {{"userId", demo.sign_in.user_id}, {"role", "user"}}).ok());
  EXPECT_EQ(call("list_users").error(), R"(server error: HTTP 403: {"error":"administrator rights required"})");
}

TEST_F(DemoDirectory, FolderKeysSealedByTheConsoleOpenForTheirHolders) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const json folder_id = call("create_shared_folder", {{"name", " Launch plans "}}).value();
  ASSERT_TRUE(folder_id.is_string()) << folder_id;
  json folder = row(call("list_shared_folders").value(), "id", folder_id);
  EXPECT_EQ(folder["name"], "Launch plans");
  EXPECT_EQ(folder["members"],
            json::array({{{"userId", demo.sign_in.user_id}, {"email", "admin@demo.example"}, {"role", "manager"}}}));

  const json amara = user("amara.okafor@demo.example");
  const json grant = {
      {"userId", amara["id"]}, {"publicKey", amara["publicKey"]}, {"role", "write"}, {"existing", false}};
  ASSERT_TRUE(call("set_member", {{"folderId", folder_id}, {"grant", grant}}).ok());
  ASSERT_TRUE(call("set_member", {{"folderId", folder_id},
                                  {"grant", {{"userId", amara["id"]}, {"role", "read"}, {"existing", true}}}})
                  .ok());
  folder = row(call("list_shared_folders").value(), "id", folder_id);
  EXPECT_EQ(row(folder["members"], "userId", amara["id"])["role"], "read");

  // Both sealed copies, read back from each account's own profile, hold one key.
  const auto admin_account = demo.accounts.find("admin@demo.example");
  const auto member_account = demo.accounts.find("amara.okafor@demo.example");
  const auto sealed_for = [&](const zuvavir::testing::FakeAccount& account) {
    for (const auto& f : account.folders) {
      if (f.id == folder_id) return from_base64(f.wrapped_folder_key);
    }
    return Bytes();
  };
  const auto admin_key = zuvavir::testing::fake_open_sealed(admin_account->public_key, admin_account->private_key,
                                                            sealed_for(*admin_account));
  const auto member_key = zuvavir::testing::fake_open_sealed(member_account->public_key, member_account->private_key,
                                                             sealed_for(*member_account));
  ASSERT_TRUE(admin_key && member_key);
  EXPECT_EQ(*admin_key, *member_key);
  EXPECT_EQ(admin_key->size(), 32u);

  // A fresh sign-in picks the new folder up from the profile.
  ASSERT_EQ(sign_in()["signedIn"], true);
  EXPECT_EQ(call("keyed_folders").value().size(), 3u);

  ASSERT_TRUE(call("remove_member", {{"folderId", folder_id}, {"userId", amara["id"]}}).ok());
  EXPECT_TRUE(sealed_for(*demo.accounts.find("amara.okafor@demo.example")).empty());
  ASSERT_TRUE(call("delete_shared_folder", {{"folderId", folder_id}}).ok());
  EXPECT_TRUE(row(call("list_shared_folders").value(), "id", folder_id).is_null());
  EXPECT_EQ(call("keyed_folders").value().size(), 2u);
}

TEST_F(DemoDirectory, ApprovedDeviceOpensTheUsersVaultKey) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const std::string jonas = user_id("jonas.berg@demo.example");
  const json devices = call("list_user_devices", {{"userId", jonas}}).value();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["name"], "Laptop (Linux)");
  EXPECT_EQ(devices[0]["approved"], true);
  const std::string pending = devices[1]["id"];
  ASSERT_EQ(devices[1]["approved"], false);

  ASSERT_TRUE(call("approve_user_device", {{"userId", jonas}, {"deviceId", pending}}).ok());
  const auto account = demo.accounts.find("jonas.berg@demo.example");
  const auto sealed = demo.directory.approved_device_key(pending);
  ASSERT_TRUE(sealed.has_value());
  const auto& device = account->devices[1];
  EXPECT_EQ(zuvavir::testing::fake_open_sealed(device.public_key, device.private_key, *sealed), account->vault_key);
  EXPECT_EQ(call("list_user_devices", {{"userId", jonas}}).value()[1]["approved"], true);
  EXPECT_EQ(user("jonas.berg@demo.example")["pendingDevices"], 0);

  const json code = call("issue_recovery_code", {{"userId", jonas}}).value();
  ASSERT_TRUE(code.is_string()) << code;
  const auto recovery = demo.directory.recovery_of(jonas);
  ASSERT_TRUE(recovery.has_value());
  EXPECT_EQ((*recovery)["kdf"]["memoryKiB"], 65536);
  // Lee never signed in: there is no escrow to open.
  EXPECT_NE(call("issue_recovery_code", {{"userId", user_id("lee.chen@demo.example")}}).error().find("HTTP 404"),
            std::string::npos);
}

TEST_F(DemoDirectory, UsersTabAccountsCanBeApprovedAndRecovered) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  const std::string grace = user_id("grace.liu@demo.example");
  const json devices = call("list_user_devices", {{"userId", grace}}).value();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["name"], "Work laptop (new)");
  ASSERT_TRUE(call("approve_user_device", {{"userId", grace}, {"deviceId", devices[0]["id"]}}).ok());
  EXPECT_EQ(user("grace.liu@demo.example")["pendingDevices"], 1);
  EXPECT_TRUE(call("issue_recovery_code", {{"userId", grace}}).value().is_string());
  // The administrator who never signed in has escrowed nothing.
  EXPECT_FALSE(call("issue_recovery_code", {{"userId", user_id("nina.patel@demo.example")}}).ok());
}

TEST_F(DemoDirectory, IdentitySettingsAndScimTokens) {
  ASSERT_EQ(sign_in()["signedIn"], true);
  ASSERT_TRUE(call("set_sso_config", {{"config",
                                       {{"enabled", true},
                                        {"provider", "okta"},
                                        {"issuer", "https://example.okta.example"},
                                        {"clientId", "abc"},
                                        {"enforce", true}}}})
                  .ok());
  const json config = call("get_sso_config").value();
  EXPECT_EQ(config["provider"], "okta");
  EXPECT_EQ(config["enforce"], true);
  EXPECT_EQ(config["clientSecretSet"], true);  // kept from before; never shown
  EXPECT_FALSE(config.contains("clientSecret"));
  EXPECT_EQ(config["domains"], json({"demo.example"}));
  EXPECT_EQ(call("test_sso_config").value()["ok"], true);
  EXPECT_NE(call("set_sso_config", {{"config", {{"provider", "other"}}}}).error().find("HTTP 400"), std::string::npos);

  const json created = call("create_scim_token", {{"name", " Provisioning "}}).value();
  EXPECT_EQ(created["name"], "Provisioning");
  EXPECT_FALSE(created.value("token", "").empty());
  const json rows = call("list_scim_tokens").value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.dump().find(created["token"].get<std::string>()), std::string::npos);
  ASSERT_TRUE(call("delete_scim_token", {{"tokenId", created["id"]}}).ok());
  EXPECT_EQ(call("list_scim_tokens").value().size(), 2u);
}

}  // namespace
}  // namespace zuvavir::desktop
