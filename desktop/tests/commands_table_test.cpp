// Every directory command through the dispatcher: the arguments the page
// sends, the requests the server sees and the answer the page gets.

#include <optional>

#include "command_fixture.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;

// An answer the fake server is given before the call. The path is relative to the API base,
// because script_json and script_empty put /api/v1 in front of it, and it carries no query: the
// list_audit row scripts /admin/audit yet expects a request whose target ends in
// ?action=login&limit=100.
struct Scripted {
  std::string method, path;
  int status;
  std::optional<json> body;  // none: an empty body
};

// A request the server must have recorded. Unlike Scripted::path, the target is written in full,
// with /api/v1, percent-encoding and query, since it is compared with the recorded text as it
// stands.
struct Seen {
  std::string request;  // "METHOD target"
  std::optional<std::string> body;  // none: not checked; "" for no body
};

// One call with the answers it will meet and the outcome it must have. Requests are compared by
// position, so they stand in the order of sending. Where answers and requests are both empty, as
// for keyed_folders, the command must finish without contacting the server.
struct Row {
  std::string command;
  json args;
  std::vector<Scripted> answers;
  std::vector<Seen> requests;
  std::optional<json> value;  // none: the call fails with `error`
  std::string error = {};
};

// A profile lacking publicKey makes create_shared_folder stop after GET /me, so its row lists that
// single request and no POST.
const json kProfileWithoutKey = {{"userId", "admin-1"}, {"email", "admin@example.com"}};

// Rows pin how arguments become requests. Ids are percent-encoded as one path segment: "t/1"
// becomes t%2F1 and ".." becomes %2E%2E. Names are trimmed on creation, including U+00A0 and
// U+3000, but update_tenant sends " N " untouched. A null parentId or active is left out of the
// body, an empty parentId is sent as "", and a null userId for set_recovery_admin turns into "".
// Bodies are compared as text with sorted keys, so permissions given as users, audit are expected
// as audit, users. Commands that return null ignore the answer's body, while claim_domain and
// get_sso_config fail on an empty one.
std::vector<Row> rows() {
  // The second entry has no name on purpose: list commands must pass the server's array on as it
  // came, without requiring or filling in members.
  const json list = json::array({{{"id", "x1"}, {"name", "One"}}, {{"id", "x2"}}});
  return {
      {"list_tenants", json::object(), {{"GET", "/admin/tenants", 200, list}}, {{"GET /api/v1/admin/tenants", ""}}, list},
      {"set_active_tenant", {{"tenantId", "t-9"}}, {}, {}, json(nullptr)},
      {"create_tenant",
       {{"name", " \u00a0Acme Corp\u3000\n"}, {"parentId", nullptr}},
       {{"POST", "/admin/tenants", 201, json{{"id", "t-new"}, {"name", "Acme Corp"}}}},
       {{"POST /api/v1/admin/tenants", R"({"name":"Acme Corp"})"}},
       json("t-new")},
      {"create_tenant",
       {{"name", " \t "}, {"parentId", ""}},
       {{"POST", "/admin/tenants", 200, json{{"id", "t-2"}}}},
       {{"POST /api/v1/admin/tenants", R"({"name":"","parentId":""})"}},
       json("t-2")},
      {"create_tenant",
       {{"name", "A"}},
       {{"POST", "/admin/tenants", 200, json{{"id", 7}}}},
       {{"POST /api/v1/admin/tenants", R"({"name":"A"})"}},
       std::nullopt,
       "server error: error decoding response body"},
      {"update_tenant",
       {{"tenantId", "t/1"}, {"name", " N "}, {"active", nullptr}},
       {{"PATCH", "/admin/tenants/t%2F1", 204, std::nullopt}},
       {{"PATCH /api/v1/admin/tenants/t%2F1", R"({"name":" N "})"}},
       json(nullptr)},
      {"update_tenant",
       {{"tenantId", "t1"}, {"active", false}},
       {{"PATCH", "/admin/tenants/t1", 200, json{{"ignored", true}}}},
       {{"PATCH /api/v1/admin/tenants/t1", R"({"active":false})"}},
       json(nullptr)},
      {"delete_tenant",
       {{"tenantId", ".."}},
       {{"DELETE", "/admin/tenants/%2E%2E", 204, std::nullopt}},
       {{"DELETE /api/v1/admin/tenants/%2E%2E", ""}},
       json(nullptr)},
      {"delete_tenant",
       {{"tenantId", "t1"}},
       {{"DELETE", "/admin/tenants/t1", 403, json{{"error", "forbidden"}}}},
       {{"DELETE /api/v1/admin/tenants/t1", ""}},
       std::nullopt,
       R"(server error: HTTP 403: {"error":"forbidden"})"},
      {"tenant_domains",
       {{"tenantId", "t1"}},
       {{"GET", "/admin/tenants/t1/domains", 200, json::array({"a.com"})}},
       {{"GET /api/v1/admin/tenants/t1/domains", ""}},
       json::array({"a.com"})},
      {"set_tenant_domains",
       {{"tenantId", "t1"}, {"domains", {"B.com", " x ", "", "B.com"}}},
       {{"PUT", "/admin/tenants/t1/domains", 204, std::nullopt}},
       {{"PUT /api/v1/admin/tenants/t1/domains", R"({"domains":["B.com"," x ","","B.com"]})"}},
       json(nullptr)},
      {"claim_domain",
       {{"tenantId", "t1"}, {"domain", "Ex.com"}},
       {{"POST", "/admin/tenants/t1/claim-domain", 200, json{{"status", "pending"}, {"token", "z"}}}},
       {{"POST /api/v1/admin/tenants/t1/claim-domain", R"({"domain":"Ex.com"})"}},
       json{{"status", "pending"}, {"token", "z"}}},
      {"claim_domain",
       {{"tenantId", "t1"}, {"domain", "Ex.com"}},
       {{"POST", "/admin/tenants/t1/claim-domain", 204, std::nullopt}},
       {{"POST /api/v1/admin/tenants/t1/claim-domain", std::nullopt}},
       std::nullopt,
       "server error: error decoding response body"},
      {"set_recovery_admin",
       {{"tenantId", "t1"}, {"userId", nullptr}},
       {{"PUT", "/admin/tenants/t1/recovery-admin", 204, std::nullopt}},
       {{"PUT /api/v1/admin/tenants/t1/recovery-admin", R"({"userId":""})"}},
       json(nullptr)},
      {"set_sso_only_login",
       {{"tenantId", "t1"}, {"enabled", true}},
       {{"PUT", "/admin/tenants/t1/sso-only", 204, std::nullopt}},
       {{"PUT /api/v1/admin/tenants/t1/sso-only", R"({"enabled":true})"}},
       json(nullptr)},

      {"list_users", json::object(), {{"GET", "/admin/users", 200, list}}, {{"GET /api/v1/admin/users", ""}}, list},
      {"list_users",
       json::object(),
       {{"GET", "/admin/users", 429, std::nullopt}},
       {{"GET /api/v1/admin/users", ""}},
       std::nullopt,
       "rate limited, try again shortly"},
      {"set_user_role",
       {{"userId", "u1"}, {"role", "tenant_admin"}},
       {{"PUT", "/admin/users/u1/role", 204, std::nullopt}},
       {{"PUT /api/v1/admin/users/u1/role", R"({"role":"tenant_admin"})"}},
       json(nullptr)},
      {"set_user_permissions",
       {{"userId", "u1"}, {"permissions", nullptr}},
       {{"PUT", "/admin/users/u1/permissions", 204, std::nullopt}},
       {{"PUT /api/v1/admin/users/u1/permissions", "null"}},
       json(nullptr)},
      {"set_user_permissions",
       {{"userId", "u1"}, {"permissions", {{"users", true}, {"audit", {1, "x"}}}}},
       {{"PUT", "/admin/users/u1/permissions", 204, std::nullopt}},
       {{"PUT /api/v1/admin/users/u1/permissions", R"({"audit":[1,"x"],"users":true})"}},
       json(nullptr)},
      {"set_user_active",
       {{"userId", "u1"}, {"active", false}},
       {{"PUT", "/admin/users/u1/active", 204, std::nullopt}},
       {{"PUT /api/v1/admin/users/u1/active", R"({"active":false})"}},
       json(nullptr)},
      {"move_user",
       {{"userId", "u1"}, {"targetTenantId", "t2"}},
       {{"POST", "/admin/users/u1/move", 200, json::object()}},
       {{"POST /api/v1/admin/users/u1/move", R"({"targetTenantId":"t2"})"}},
       json(nullptr)},
      {"list_user_devices",
       {{"userId", "u?1"}},
       {{"GET", "/admin/users/u%3F1/devices", 200, json::array()}},
       {{"GET /api/v1/admin/users/u%3F1/devices", ""}},
       json::array()},
      {"approve_user_device",
       {{"userId", "u1"}, {"deviceId", "d1"}},
       {{"GET", "/admin/users/u1/escrow", 200, json::object()}},
       {{"GET /api/v1/admin/users/u1/escrow", ""}},
       std::nullopt,
       "this account has not escrowed a recovery key, so its device cannot be approved"},
      {"issue_recovery_code",
       {{"userId", "u1"}},
       {{"GET", "/admin/users/u1/escrow", 200, json{{"sealedVaultKey", 5}}}},
       {{"GET /api/v1/admin/users/u1/escrow", ""}},
       std::nullopt,
       "this account has not escrowed a recovery key"},

      {"list_groups", json::object(), {{"GET", "/admin/groups", 200, list}}, {{"GET /api/v1/admin/groups", ""}}, list},
      {"create_group",
       {{"name", "\t Ops \n"}},
       {{"POST", "/admin/groups", 201, json{{"id", "g1"}}}},
       {{"POST /api/v1/admin/groups", R"({"name":"Ops"})"}},
       json(nullptr)},
      {"delete_group",
       {{"groupId", ""}},
       {{"DELETE", "/admin/groups/", 204, std::nullopt}},
       {{"DELETE /api/v1/admin/groups/", ""}},
       json(nullptr)},
      {"set_group_member",
       {{"groupId", "g1"}, {"userId", "u1"}, {"member", true}},
       {{"PUT", "/admin/groups/g1/members/u1", 204, std::nullopt}},
       {{"PUT /api/v1/admin/groups/g1/members/u1", "{}"}},
       json(nullptr)},
      {"set_group_member",
       {{"groupId", "g1"}, {"userId", "u1"}, {"member", false}},
       {{"DELETE", "/admin/groups/g1/members/u1", 404, std::nullopt}},
       {{"DELETE /api/v1/admin/groups/g1/members/u1", ""}},
       std::nullopt,
       "server error: HTTP 404: "},

      {"list_shared_folders",
       json::object(),
       {{"GET", "/admin/shared-folders", 200, list}},
       {{"GET /api/v1/admin/shared-folders", ""}},
       list},
      {"keyed_folders", json::object(), {}, {}, json::array()},
      {"create_shared_folder",
       {{"name", "Finance"}},
       {{"GET", "/me", 200, kProfileWithoutKey}},
       {{"GET /api/v1/me", ""}},
       std::nullopt,
       "your account has no sharing key yet"},
      {"delete_shared_folder",
       {{"folderId", "f1"}},
       {{"DELETE", "/admin/shared-folders/f1", 204, std::nullopt}},
       {{"DELETE /api/v1/admin/shared-folders/f1", ""}},
       json(nullptr)},
      {"set_member",
       {{"folderId", "f1"}, {"grant", {{"userId", "u1"}, {"role", "read"}, {"existing", true}, {"publicKey", "?"}}}},
       {{"PUT", "/admin/shared-folders/f1/members/u1", 204, std::nullopt}},
       {{"PUT /api/v1/admin/shared-folders/f1/members/u1", R"({"role":"read"})"}},
       json(nullptr)},
      {"set_member",
       {{"folderId", "f1"}, {"grant", {{"userId", "u1"}, {"role", "read"}, {"existing", false}}}},
       {},
       {},
       std::nullopt,
       "you don't hold this folder's key, so you can't add members to it"},
      {"remove_member",
       {{"folderId", "f1"}, {"userId", "u1"}},
       {{"DELETE", "/admin/shared-folders/f1/members/u1", 204, std::nullopt}},
       {{"DELETE /api/v1/admin/shared-folders/f1/members/u1", ""}},
       json(nullptr)},

      {"get_sso_config",
       json::object(),
       {{"GET", "/admin/sso-config", 200, json{{"enabled", false}, {"provider", "okta"}}}},
       {{"GET /api/v1/admin/sso-config", ""}},
       json{{"enabled", false}, {"provider", "okta"}}},
      {"get_sso_config",
       json::object(),
       {{"GET", "/admin/sso-config", 200, std::nullopt}},
       {{"GET /api/v1/admin/sso-config", ""}},
       std::nullopt,
       "server error: error decoding response body"},
      {"set_sso_config",
       {{"config", {{"enabled", true}, {"clientSecret", "s3cret"}, {"issuer", "https://id.example.com"}}}},
       {{"PUT", "/admin/sso-config", 204, std::nullopt}},
       {{"PUT /api/v1/admin/sso-config", R"({"clientSecret":"s3cret","enabled":true,"issuer":"https://id.example.com"})"}},
       json(nullptr)},
      {"set_sso_config",
       {{"config", nullptr}},
       {{"PUT", "/admin/sso-config", 204, std::nullopt}},
       {{"PUT /api/v1/admin/sso-config", "null"}},
       json(nullptr)},
      {"test_sso_config",
       json::object(),
       {{"POST", "/admin/sso-config/test", 200, json{{"ok", true}, {"detail", "fine"}}}},
       {{"POST /api/v1/admin/sso-config/test", "{}"}},
       json{{"ok", true}, {"detail", "fine"}}},
      {"list_scim_tokens",
       json::object(),
       {{"GET", "/admin/scim-tokens", 200, list}},
       {{"GET /api/v1/admin/scim-tokens", ""}},
       list},
      {"create_scim_token",
       {{"name", " HR feed "}},
       {{"POST", "/admin/scim-tokens", 201, json{{"id", "s1"}, {"name", "HR feed"}, {"token", "tok"}}}},
       {{"POST /api/v1/admin/scim-tokens", R"({"name":"HR feed"})"}},
       json{{"id", "s1"}, {"name", "HR feed"}, {"token", "tok"}}},
      {"delete_scim_token",
       {{"tokenId", "s1"}},
       {{"DELETE", "/admin/scim-tokens/s1", 204, std::nullopt}},
       {{"DELETE /api/v1/admin/scim-tokens/s1", ""}},
       json(nullptr)},
      {"get_policies",
       json::object(),
       {{"GET", "/admin/policies", 200, json{{"zeta", 1}, {"minMasterPasswordLength", 2}}}},
       {{"GET /api/v1/admin/policies", ""}},
       json{{"zeta", 1}, {"minMasterPasswordLength", 2}}},
      {"set_policies",
       {{"policies", {{"minMasterPasswordLength", 4}, {"unknown", {1}}}}},
       {{"PUT", "/admin/policies", 204, std::nullopt}},
       {{"PUT /api/v1/admin/policies", R"({"minMasterPasswordLength":4,"unknown":[1]})"}},
       json(nullptr)},
      {"list_audit",
       {{"query", "?action=login&limit=100"}},
       {{"GET", "/admin/audit", 200, json::array()}},
       {{"GET /api/v1/admin/audit?action=login&limit=100", ""}},
       json::array()},
      {"list_audit", {{"query", ""}}, {{"GET", "/admin/audit", 200, list}}, {{"GET /api/v1/admin/audit", ""}}, list},
  };
}

class CommandsTable : public CommandTest {};

// The rows share one session and one server, so their order matters. The tenant "t-9" set by the
// second row stays active for those after it, which is harmless here because no row compares the
// tenant header. A new row must not leave behind state that a later one depends on, such as a
// folder key, since keyed_folders expects an empty array.
TEST_F(CommandsTable, EachCommandSendsItsRequestsAndAnswers) {
  sign_in();
  for (const Row& row : rows()) {
    // Adds the command and its arguments to any failure message below, which would otherwise show
    // only a line of this loop and not the row that failed.
    SCOPED_TRACE(row.command + " " + row.args.dump());
    // Dropping the previous row's requests lets the comparison below start at index 0 for each
    // row.
    server.clear_requests();
    for (const auto& answer : row.answers) {
      // No body and a JSON null differ: std::nullopt sends zero bytes, while json(nullptr) would
      // send the text null. Only the first gives get_sso_config its decoding error.
      if (answer.body) {
        script_json(answer.method, answer.path, answer.status, *answer.body);
      } else {
        script_empty(answer.method, answer.path, answer.status);
      }
    }
    // Commands that answer later are covered as well, since call() waits up to 20 seconds for the
    // reply and reports a missing one as not handled.
    const CallResult result = call(row.command, row.args);
    // Without a handled call the later checks would only see placeholder texts. The assertion
    // leaves the whole test, so the rows after an unknown command do not run.
    ASSERT_TRUE(result.handled);
    // This asks whether a value is expected at all, not whether it is null. A row with
    // json(nullptr) expects success with a JSON null; only std::nullopt expects a failure.
    if (row.value) {
      // If the call failed, value() gives the string "<no value>", which differs from the row's
      // value, and the message then shows the error text.
      EXPECT_EQ(result.value(), *row.value) << result.error();
      // The answer goes to the page as this JSON text.
      if (result.ok()) {
        // The comparison above goes through nlohmann::json, which sorts object keys and so cannot
        // notice a different order. Dumping the answer itself can: for get_policies the text must
        // be {"minMasterPasswordLength":2,"zeta":1}.
        EXPECT_EQ(result.answer->dump(), row.value->dump());
      }
    } else {
      // A call that unexpectedly succeeds fails here too, because error() then returns "<no
      // error>".
      EXPECT_EQ(result.error(), row.error);
    }
    const auto seen = server.requests();
    // Has to be an assertion: the loop uses one index for both lists and would read past the end
    // of row.requests if the server had seen more requests than the row names.
    ASSERT_EQ(seen.size(), row.requests.size()) << ::testing::PrintToString(requests_seen());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method + " " + seen[i].target, row.requests[i].request);
      if (row.requests[i].body) {
        EXPECT_EQ(seen[i].body, *row.requests[i].body);
      }
      // Every request must carry the access token that sign_in() put on the client, also the ones
      // whose body is not checked.
      EXPECT_EQ(seen[i].header("Authorization"), std::optional<std::string>("Bearer at-0"));
      // The content type is required only where the row names a non-empty body. "{}" and "null"
      // count as such, so set_group_member with member true and set_user_permissions with null are
      // included.
      if (row.requests[i].body && !row.requests[i].body->empty()) {
        EXPECT_EQ(seen[i].header("Content-Type"), std::optional<std::string>("application/json"));
      }
    }
    // Nothing here may refresh or touch the stored tokens.
    EXPECT_EQ(refresh_token(), kRefreshToken);
  }
}

// The session check has to come before anything else a command does. Signed out, even
// set_active_tenant and keyed_folders, which need no server, are refused, and set_member reports
// "not signed in" instead of the missing folder key. Nothing is scripted, as no request may go
// out.
TEST_F(CommandsTable, EveryDirectoryCommandSignedOutAnswersNotSignedInAndSendsNothing) {
  for (const Row& row : rows()) {
    const CallResult result = call(row.command, row.args);
    EXPECT_EQ(result.error(), "not signed in") << row.command;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CommandsTable, ActiveTenantGoesIntoTheTenantHeaderUntilCleared) {
  sign_in();
  // One answer for each of the four list_users calls below. The set_active_tenant calls between
  // them send nothing, so the recorded requests line up with the list_users calls as indexes 0 to
  // 3.
  for (int i = 0; i < 4; ++i) script_json("GET", "/admin/users", 200, json::array());

  ASSERT_TRUE(call("list_users").ok());
  ASSERT_TRUE(call("set_active_tenant", {{"tenantId", "t-9"}}).ok());
  ASSERT_TRUE(call("list_users").ok());
  ASSERT_TRUE(call("set_active_tenant", {{"tenantId", nullptr}}).ok());
  ASSERT_TRUE(call("list_users").ok());
  // Leaving tenantId out is accepted just as null is, and the next request still goes without the
  // header.
  ASSERT_TRUE(call("set_active_tenant", json::object()).ok());
  ASSERT_TRUE(call("list_users").ok());

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].has_header("X-Zuvavir-Tenant"));
  EXPECT_EQ(seen[1].header("X-Zuvavir-Tenant"), std::optional<std::string>("t-9"));
  EXPECT_FALSE(seen[2].has_header("X-Zuvavir-Tenant"));
  EXPECT_FALSE(seen[3].has_header("X-Zuvavir-Tenant"));
  // The administrator's own tenant is not the active one.
  EXPECT_EQ(call("admin_status").value().at("tenantId"), "tenant-root");
}

// A query is appended to the path, so it must start with "?" and hold no fragment, space, control
// character or Unicode separator. "limit=5" would run into the path itself, "#frag" would cut the
// target short and "\r\n" would end the request line. The last byte sequences are UTF-8 for
// U+00A0, U+0085 and U+2028, which a check for ASCII characters alone would let through. An empty
// query is allowed, as the last row of the table shows.
TEST_F(CommandsTable, ListAuditRefusesQueriesThatCouldLeaveThePath) {
  sign_in();
  for (const char* query : {"limit=5", "?a=1#frag", "?a=1 b", "?a=\r\nX: y", "?a=\x7f", "?a=\xc2\xa0", "?a=\xc2\x85",
                            "?a=\xe2\x80\xa8", "#"}) {
    EXPECT_EQ(call("list_audit", {{"query", query}}).error(), "invalid audit query") << query;
  }
  // Refusal comes before sending, so not even a shortened request reaches the server.
  EXPECT_EQ(server.request_count(), 0u);
}

// admin_status is no directory command: signed out it succeeds with signedIn false where the
// others fail.
TEST_F(CommandsTable, SessionCommandsAnswerTheStatusInItsKeyOrder) {
  const CallResult signed_out = call("admin_status");
  ASSERT_TRUE(signed_out.ok());
  EXPECT_FALSE(signed_out.answer->at("signedIn").get<bool>());

  sign_in();
  const CallResult signed_in = call("admin_status");
  ASSERT_TRUE(signed_in.ok());
  // Compared as text because the order of the keys is part of the answer. It is not alphabetical,
  // so an answer kept in a sorting JSON type would begin with email and fail here. The exact text
  // also shows that neither token nor the private key is included.
  EXPECT_EQ(signed_in.answer->dump(), R"({"signedIn":true,"userId":"admin-1","email":"admin@example.com","serverUrl":")" +
                                          server.base_url() + R"(","tenantId":"tenant-root","role":"owner"})");

  // Logging out answers with the new status directly, so no second admin_status call is needed.
  // The refused list_users afterwards shows that the session is really gone, and the request count
  // that logout itself stays local.
  const CallResult logged_out = call("admin_logout");
  ASSERT_TRUE(logged_out.ok());
  EXPECT_FALSE(logged_out.answer->at("signedIn").get<bool>());
  EXPECT_EQ(call("list_users").error(), "not signed in");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace zuvavir::desktop
