// Matching command names and reading arguments before any body runs.

#include "command_fixture.hpp"
#include "fake/fake_accounts.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;

class Dispatcher : public CommandTest {};

TEST_F(Dispatcher, NamesMatchExactly) {
  sign_in();
  for (const char* name : {"admin_Status", "list-users", "List_users", "list_users ", "", "not_a_command",
                           "invoke_handler"}) {
    bool replied = false;
    EXPECT_FALSE(dispatch(state, name, json::object(), [&replied](Answer) { replied = true; })) << name;
    EXPECT_FALSE(replied) << name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Dispatcher, ArgumentErrorsComeBeforeTheSessionIsLookedAt) {
  struct Row {
    std::string command;
    json args;
    std::string error;
  };
  const Row rows[] = {
      {"delete_tenant", json::object(),
       R"(invalid argument "tenantId" for command "delete_tenant": missing required key tenantId)"},
      {"set_user_active", {{"userId", "u1"}, {"active", "false"}},
       R"(invalid argument "active" for command "set_user_active": invalid type: string "false", expected a boolean)"},
      {"update_tenant", {{"tenantId", "t"}, {"name", 5}},
       R"(invalid argument "name" for command "update_tenant": invalid type: integer `5`, expected a string)"},
      {"set_tenant_domains", {{"tenantId", "t"}, {"domains", {"a", 1}}},
       R"(invalid argument "domains" for command "set_tenant_domains": invalid type: integer `1`, expected a string)"},
      {"set_policies", json::object(),
       R"(invalid argument "policies" for command "set_policies": missing required key policies)"},
      {"set_group_member", {{"groupId", "g"}, {"userId", "u"}, {"member", "true"}},
       R"(invalid argument "member" for command "set_group_member": invalid type: string "true", expected a boolean)"},
      // The first failing argument in reading order is the one named.
      {"move_user", {{"userId", 1}},
       R"(invalid argument "userId" for command "move_user": invalid type: integer `1`, expected a string)"},
      {"claim_domain", {{"domain", 1}},
       R"(invalid argument "tenantId" for command "claim_domain": missing required key tenantId)"},
      {"set_active_tenant", {{"tenantId", false}},
       R"(invalid argument "tenantId" for command "set_active_tenant": invalid type: boolean `false`, expected a string)"},
      {"list_audit", {{"query", nullptr}},
       R"(invalid argument "query" for command "list_audit": invalid type: null, expected a string)"},
      {"create_group", json("raw"), R"(invalid argument "name" for command "create_group": expected a value for key name)"},
      // Asynchronous commands read theirs on a worker, with the same texts.
      {"admin_login", {{"serverUrl", "h"}, {"email", "e"}},
       R"(invalid argument "masterPassword" for command "admin_login": missing required key masterPassword)"},
      {"admin_sso_availability", {{"email", "e"}},
       R"(invalid argument "serverUrl" for command "admin_sso_availability": missing required key serverUrl)"},
      {"admin_sso_login", {{"serverUrl", "h"}, {"email", nullptr}},
       R"(invalid argument "email" for command "admin_sso_login": invalid type: null, expected a string)"},
      {"admin_sso_complete", json::object(),
       R"(invalid argument "masterPassword" for command "admin_sso_complete": missing required key masterPassword)"},
  };
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const Row& row : rows) EXPECT_EQ(call(row.command, row.args).error(), row.error) << row.command;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Dispatcher, OptionalArgumentsTakeNullOrAbsenceAndExtraKeysAreIgnored) {
  sign_in();
  script_json("POST", "/admin/tenants", 200, {{"id", "t1"}});
  script_json("POST", "/admin/tenants", 200, {{"id", "t2"}});
  script_empty("PATCH", "/admin/tenants/t1", 204);
  EXPECT_EQ(call("create_tenant", {{"name", "A"}, {"parentId", nullptr}, {"extra", {1, 2}}}).value(), "t1");
  EXPECT_EQ(call("create_tenant", {{"name", "B"}}).value(), "t2");
  EXPECT_TRUE(call("update_tenant", {{"tenantId", "t1"}, {"active", nullptr}, {"Name", "ignored"}}).ok());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, R"({"name":"A"})");
  EXPECT_EQ(seen[1].body, R"({"name":"B"})");
  EXPECT_EQ(seen[2].body, "{}");
}

TEST_F(Dispatcher, SynchronousCommandsAnswerBeforeDispatchReturns) {
  sign_in();
  script_json("GET", "/admin/users", 200, json::array({1}));
  script_json("GET", "/admin/groups", 200, json::array({2}));
  std::vector<std::string> order;
  EXPECT_TRUE(dispatch(state, "list_users", json::object(), [&](Answer a) { order.push_back("users " + a->dump()); }));
  EXPECT_TRUE(dispatch(state, "list_groups", json::object(), [&](Answer a) { order.push_back("groups " + a->dump()); }));
  EXPECT_EQ(order, (std::vector<std::string>{"users [1]", "groups [2]"}));
}

TEST_F(Dispatcher, SignInCommandsRunThroughTheDispatcher) {
  zuvavir::testing::FakeAccounts accounts(server);
  const auto account = accounts.add({});

  // The probe answers the not-available record, keys in their fixed order.
  const CallResult probe = call("admin_sso_availability", {{"serverUrl", server.base_url()}, {"email", account.email}});
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe.answer->begin().key(), "enabled");
  EXPECT_EQ(probe.answer->at("enabled"), false);

  const CallResult login = call("admin_login", {{"serverUrl", server.base_url()},
                                                {"email", account.email},
                                                {"masterPassword", account.password}});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(login.answer->begin().key(), "signedIn");
  EXPECT_EQ(login.answer->at("userId"), account.user_id);

  // The new Session serves the directory commands with its own token.
  script_json("GET", "/admin/users", 200, json::array());
  EXPECT_EQ(call("list_users").value(), json::array());
  EXPECT_EQ(server.requests().back().header("Authorization"),
            std::optional<std::string>("Bearer " + accounts.find(account.email)->access_token));

  const CallResult complete = call("admin_sso_complete", {{"masterPassword", "pw"}});
  EXPECT_TRUE(complete.handled);
  EXPECT_FALSE(complete.ok());
}

TEST_F(Dispatcher, ANewSignInStartsWithNoActiveTenant) {
  zuvavir::testing::FakeAccounts accounts(server);
  const auto account = accounts.add({});
  const json login = {{"serverUrl", server.base_url()}, {"email", account.email}, {"masterPassword", account.password}};
  for (int i = 0; i < 2; ++i) script_json("GET", "/admin/users", 200, json::array());

  ASSERT_TRUE(call("admin_login", login).ok());
  ASSERT_TRUE(call("set_active_tenant", {{"tenantId", "t-9"}}).ok());
  ASSERT_TRUE(call("list_users").ok());
  EXPECT_EQ(server.requests().back().header("X-Zuvavir-Tenant"), std::optional<std::string>("t-9"));

  ASSERT_TRUE(call("admin_login", login).ok());
  ASSERT_TRUE(call("list_users").ok());
  EXPECT_FALSE(server.requests().back().has_header("X-Zuvavir-Tenant"));
}

}  // namespace
}  // namespace zuvavir::desktop
