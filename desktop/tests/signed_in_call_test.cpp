// One refresh and one repetition after a 401, and what each outcome leaves in
// the Session.

#include "command_fixture.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;
using zuvavir::testing::Answer;

// Each test starts signed in with refresh token rt-0 and scripts the server's answers before it
// makes the call. Answers scripted for the same method and path are used up in the order given, so
// a 401 followed by a 204 means that the first try fails and the repetition succeeds.
class SignedInCall : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    sign_in();
  }
  // The path is given without the /api/v1 prefix that the recorded requests show. The 401 serves
  // one request only; the repetition needs an answer of its own.
  void unauthorized(const std::string& method, const std::string& path) {
    script_json(method, path, 401, {{"error", "token expired"}});
  }
};

TEST_F(SignedInCall, RefreshesOnceAndRepeatsAfterA401) {
  unauthorized("PUT", "/admin/users/u1/active");
  grant_refresh("at-1", "rt-1");
  script_empty("PUT", "/admin/users/u1/active", 204);

  EXPECT_TRUE(call("set_user_active", {{"userId", "u1"}, {"active", false}}).ok());
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"PUT /api/v1/admin/users/u1/active",
                                                       "POST /api/v1/auth/refresh",
                                                       "PUT /api/v1/admin/users/u1/active"}));
  const auto seen = server.requests();
  // Request 0 is the refused call, 1 the refresh and 2 the repetition. The refresh proves itself
  // by the old refresh token in its body alone, so the expired access token must not travel with
  // it.
  EXPECT_EQ(seen[1].json(), (json{{"refreshToken", "rt-0"}}));
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  EXPECT_EQ(seen[2].header("Authorization"), std::optional<std::string>("Bearer at-1"));
  // The repetition has to carry the same body as the first try; only the bearer token differs.
  EXPECT_EQ(seen[2].body, seen[0].body);
  EXPECT_EQ(refresh_token(), "rt-1");

  // Later calls use the new token without refreshing again.
  script_json("GET", "/admin/users", 200, json::array());
  EXPECT_TRUE(call("list_users").ok());
  EXPECT_EQ(server.requests().back().header("Authorization"), std::optional<std::string>("Bearer at-1"));
  EXPECT_EQ(server.request_count("POST", "/api/v1/auth/refresh"), 1u);
}

TEST_F(SignedInCall, FailedRefreshAnswersSessionExpiredAndKeepsTheSession) {
  struct Row {
    const char* what;
    Answer refresh;
  };
  // All five rows must end alike. In the fourth the server does hand out a new access token, but
  // without its refresh token the pair is not taken over.
  const Row rows[] = {
      {"refused", Answer::json(401, {{"error", "revoked"}})},
      {"server error", Answer::text(500, "boom")},
      {"garbage body", Answer::text(200, "not json")},
      {"half a token pair", Answer::json(200, {{"accessToken", "at-x"}})},
      {"connection dropped", Answer::dropped()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The counts below are per row, so the requests of the row before have to go first.
    server.clear_requests();
    unauthorized("GET", "/admin/groups");
    server.script("POST", api("/auth/refresh"), row.refresh);

    EXPECT_EQ(call("list_groups").error(), "session expired; sign in again");
    // (A dropped connection may be retried once by the transport.)
    EXPECT_EQ(server.request_count("GET", "/api/v1/admin/groups"), 1u);
    // The session outlives the failed refresh although the error asks for a new sign-in: the old
    // refresh token stays and admin_status still reports signed in.
    EXPECT_EQ(refresh_token(), "rt-0");
    EXPECT_TRUE(call("admin_status").value().at("signedIn").get<bool>());
  }
  // The next attempt still sends the old refresh token.
  server.clear_requests();
  unauthorized("GET", "/admin/groups");
  grant_refresh();
  script_json("GET", "/admin/groups", 200, json::array());
  EXPECT_TRUE(call("list_groups").ok());
  EXPECT_EQ(server.requests()[1].json(), (json{{"refreshToken", "rt-0"}}));
}

TEST_F(SignedInCall, RepetitionRefusedAgainAnswersUnauthorizedAndKeepsTheNewToken) {
  unauthorized("DELETE", "/admin/groups/g1");
  grant_refresh("at-1", "rt-1");
  unauthorized("DELETE", "/admin/groups/g1");

  // The refresh itself worked, so the answer is the repetition's own 401 and not the text for an
  // expired session. Three requests in all show that a second 401 starts no second refresh.
  EXPECT_EQ(call("delete_group", {{"groupId", "g1"}}).error(), "unauthorized");
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(refresh_token(), "rt-1");
}

TEST_F(SignedInCall, RepetitionFailingOtherwiseAnswersThatError) {
  unauthorized("POST", "/admin/groups");
  grant_refresh();
  script_json("POST", "/admin/groups", 409, {{"error", "exists"}});

  // The answer comes from the repetition's 409, not from the 401 that led to it.
  EXPECT_EQ(call("create_group", {{"name", " Ops "}}).error(), "email already registered");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, R"({"name":"Ops"})");
  EXPECT_EQ(seen[2].body, R"({"name":"Ops"})");
}

TEST_F(SignedInCall, OtherFailuresMakeNoRefresh) {
  struct Row {
    Answer answer;
    std::string text;
  };
  // Only a 401 leads to a refresh. The last row is a 200 whose JSON breaks off, which is reported
  // as a decoding error and not tried again.
  const Row rows[] = {
      {Answer::text(403, "forbidden"), "server error: HTTP 403: forbidden"},
      {Answer::text(404, "no such user"), "server error: HTTP 404: no such user"},
      {Answer::empty(429), "rate limited, try again shortly"},
      {Answer::text(200, "[1,"), "server error: error decoding response body"},
  };
  for (const Row& row : rows) {
    server.clear_requests();
    server.script("GET", api("/admin/users"), row.answer);
    EXPECT_EQ(call("list_users").error(), row.text);
    EXPECT_EQ(server.request_count(), 1u) << row.text;
  }
}

TEST_F(SignedInCall, UnreachableServerAnswersTheNetworkError) {
  std::string closed_base;
  {
    // The server lives only to the end of this block, which leaves an address that nothing listens
    // on any more.
    zuvavir::testing::FakeVaultServer gone;
    closed_base = gone.base_url();
  }
  // The client is exchanged inside the live session, under its lock. A new client starts without a
  // token, so it is set again to keep the session signed in.
  state.session->with_lock([&](std::optional<Session>& session) {
    session->client = std::make_unique<core::ApiClient>(closed_base);
    session->client->set_token(kAccessToken);
  });
  const std::string error = call("list_users").error();
  EXPECT_TRUE(error.starts_with("network error: ")) << error;
  EXPECT_EQ(refresh_token(), "rt-0");
}

// The member flag picks the request, and the repetition must keep that pick: a DELETE in its place
// would take the user out of the group.
TEST_F(SignedInCall, SetGroupMemberRepeatsThePutNotADelete) {
  unauthorized("PUT", "/admin/groups/g1/members/u1");
  grant_refresh();
  script_empty("PUT", "/admin/groups/g1/members/u1", 204);

  EXPECT_TRUE(call("set_group_member", {{"groupId", "g1"}, {"userId", "u1"}, {"member", true}}).ok());
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"PUT /api/v1/admin/groups/g1/members/u1",
                                                       "POST /api/v1/auth/refresh",
                                                       "PUT /api/v1/admin/groups/g1/members/u1"}));
}

TEST_F(SignedInCall, CreateTenantRepeatsWithTheSameTrimmedNameAndParent) {
  unauthorized("POST", "/admin/tenants");
  grant_refresh();
  script_json("POST", "/admin/tenants", 200, {{"id", "t-7"}});

  // U+2003 is an em space, so trimming covers Unicode blanks and not just ASCII ones. The parent
  // id goes out as given.
  EXPECT_EQ(call("create_tenant", {{"name", "\u2003Acme "}, {"parentId", "root"}}).value(), "t-7");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, R"({"name":"Acme","parentId":"root"})");
  EXPECT_EQ(seen[2].body, seen[0].body);
}

// The first two calls are refused and the last two answered from what the console holds itself.
// The count of zero at the end covers all four.
TEST_F(SignedInCall, LocalChecksStopBeforeAnyRequest) {
  EXPECT_EQ(call("list_audit", {{"query", "limit=1"}}).error(), "invalid audit query");
  EXPECT_EQ(call("set_member", {{"folderId", "f-unknown"},
                                {"grant", {{"userId", "u1"}, {"role", "read"}, {"existing", false}}}})
                .error(),
            "you don't hold this folder's key, so you can't add members to it");
  EXPECT_EQ(call("keyed_folders").value(), json::array());
  EXPECT_EQ(call("set_active_tenant", {{"tenantId", "t1"}}).value(), json(nullptr));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace zuvavir::desktop
