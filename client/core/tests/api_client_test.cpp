// The client's own rules: base URL, status mapping, body reading, the bearer
// and tenant headers, refused header bytes, token refresh, path segments.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake/fake_vault_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

using zuvavir::core::ApiClient;
using zuvavir::core::ApiError;
using zuvavir::core::path_segment;
using zuvavir::testing::Answer;
using zuvavir::testing::FakeVaultServer;

// Three slashes are appended, and both the stored base and the target on the wire are checked: a
// slash left over would show up in front of /api/v1.
TEST(ApiClientBase, TrailingSlashesAreRemoved) {
  FakeVaultServer server;
  server.script("GET", "/api/v1/admin/users", Answer::text(200, "[]"));
  ApiClient client(server.base_url() + "///");
  EXPECT_EQ(client.base_url(), server.base_url());
  ASSERT_TRUE(client.get_json("/admin/users").has_value());
  EXPECT_EQ(server.last_request()->target, "/api/v1/admin/users");
}

// Each row goes through get_json and put_json, because one decodes a body on success and the other
// reports only success or failure, yet both must give the same error text. 401, 409 and 429 have
// fixed texts that leave the body out; the other rows carry the status and the body as it came,
// padding included.
TEST(ApiClientStatus, StatusesMapToTheirErrors) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // In the 403 row the body is the four bytes a, FF, b, C3. Neither FF nor the cut-off C3 is valid
  // UTF-8, so each becomes U+FFFD (EF BF BD) in the text. The literal is split before the b
  // because a hex escape would otherwise swallow it as another digit.
  const std::vector<Case> cases = {
      {401, "expired", "unauthorized"},
      {409, "taken", "email already registered"},
      {429, "slow down", "rate limited, try again shortly"},
      {500, "", "server error: HTTP 500: "},
      {404, "not found", "server error: HTTP 404: not found"},
      {400, "  padded body\n", "server error: HTTP 400:   padded body\n"},
      {403, std::string("a\xff" "b\xc3", 4), "server error: HTTP 403: a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {302, "no location", "server error: HTTP 302: no location"},
      {418, "{\"error\":\"x\"}", "server error: HTTP 418: {\"error\":\"x\"}"},
  };
  FakeVaultServer server;
  ApiClient client(server.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.script("GET", "/api/v1/x", Answer::text(c.status, c.body));
    server.script("PUT", "/api/v1/x", Answer::text(c.status, c.body));
    auto got = client.get_json("/x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(api_error_text(got.error()), c.text);
    auto put = client.put_json("/x", nlohmann::json::object());
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(api_error_text(put.error()), c.text);
  }
  // Every 2xx is success.
  for (int status : {200, 201, 202, 204, 299}) {
    // An empty body is enough here since put_json decodes nothing. get_json would refuse the same
    // 204, as the body cases below show.
    server.script("PUT", "/api/v1/x", Answer::empty(status));
    EXPECT_TRUE(client.put_json("/x", nlohmann::json::object()).has_value()) << status;
  }
}

// The status is already known when the body stalls, so the call stays a server error and does not
// turn into a network error. The part of the body that did arrive is dropped, not quoted.
TEST(ApiClientStatus, AnErrorBodyThatNeverCompletesLeavesTheTextEmpty) {
  FakeVaultServer server;
  server.script("GET", "/api/v1/x", Answer::stalled(500, "half of the body"));
  ApiClient client(server.base_url());
  // The short second limit ends the stalled body after 200 ms; the 30 seconds leave the head ample
  // time on a slow machine.
  client.set_timeouts_for_testing(std::chrono::seconds(30), std::chrono::milliseconds(200));
  auto got = client.get_json("/x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(api_error_text(got.error()), "server error: HTTP 500: ");
}

TEST(ApiClientBody, GetJsonReadsExactlyOneValue) {
  struct Case {
    int status;
    std::string body;
    std::optional<nlohmann::json> value;  // nullopt: undecodable
  };
  // A default-constructed json is null, so the first row expects a value that is null, which
  // differs from nullopt. The 129 nested arrays are balanced and valid JSON, so only a depth limit
  // can refuse them. The 100,000 open brackets must end in the same error, not in an exhausted
  // stack.
  const std::vector<Case> cases = {
      {200, "null", nlohmann::json()},
      {200, " \r\n{\"a\":[1,2]}\t ", nlohmann::json::parse(R"({"a":[1,2]})")},
      {200, "{} trailing", std::nullopt},
      {200, "{}{}", std::nullopt},
      {200, "", std::nullopt},
      {204, "", std::nullopt},
      {200, "\xEF\xBB\xBF{}", std::nullopt},
      {200, std::string(129, '[') + std::string(129, ']'), std::nullopt},
      {200, std::string(100000, '['), std::nullopt},
  };
  FakeVaultServer server;
  ApiClient client(server.base_url());
  for (const auto& c : cases) {
    // Cut to 20 bytes so that a failure does not print the 100,000-byte body.
    SCOPED_TRACE(c.body.substr(0, 20));
    server.script("GET", "/api/v1/v", Answer::text(c.status, c.body));
    auto got = client.get_json("/v");
    if (c.value) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(api_error_text(got.error()), "server error: error decoding response body");
    }
  }
}

TEST(ApiClientHeaders, BearerAndTenantHeaderRules) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, "{}"); });
  ApiClient client(server.base_url());

  // A token never set still gives the header, "Bearer " and nothing after it
  // (the server trims the trailing blank), and no tenant header.
  ASSERT_TRUE(client.get_json("/a").has_value());
  auto request = *server.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer");
  EXPECT_FALSE(request.has_header("X-Zuvavir-Tenant"));

  client.set_token("t0k");
  client.set_tenant("tenant-7");
  EXPECT_EQ(client.tenant(), "tenant-7");
  ASSERT_TRUE(client.put_json("/b", nlohmann::json::object()).has_value());
  request = *server.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer t0k");
  EXPECT_EQ(request.header("X-Zuvavir-Tenant"), "tenant-7");

  // Unauthorised calls carry neither header, even with a tenant selected.
  ASSERT_TRUE(client.post_json("/auth/prelogin", {{"email", "e"}}, false).has_value());
  request = *server.last_request();
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_header("X-Zuvavir-Tenant"));

  // An empty tenant clears the selection: the header is left out, not sent with an empty value.
  // The token is untouched by this.
  client.set_tenant("");
  ASSERT_TRUE(client.delete_("/c").has_value());
  request = *server.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer t0k");
  EXPECT_FALSE(request.has_header("X-Zuvavir-Tenant"));
}

TEST(ApiClientHeaders, ControlBytesInTokenOrTenantNeverReachTheServer) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, "{}"); });
  const std::string url = server.base_url() + "/api/v1/admin/users";
  // The first value would add a header line of its own if it were sent. The second needs its
  // explicit length of 3, or the string would end at the NUL. 7F and 1F are the control bytes just
  // outside the printable range.
  const std::vector<std::string> bad = {"a\r\nX-Injected: 1", std::string("a\0b", 3), "a\x7f", "a\x1f", "\n"};
  for (const auto& value : bad) {
    for (bool in_token : {true, false}) {
      SCOPED_TRACE(in_token ? "token" : "tenant");
      // A new client for each round keeps the other header free of bad bytes, so the error can
      // come only from the value under test.
      ApiClient client(server.base_url());
      if (in_token) {
        client.set_token(value);
      } else {
        client.set_tenant(value);
      }
      auto got = client.get_json("/admin/users");
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(api_error_text(got.error()), "network error: builder error for url (" + url + ")");
    }
  }
  // Ten calls failed above. The error text alone would not show that they failed before anything
  // was sent; the count does.
  EXPECT_EQ(server.request_count(), 0u);

  // A tab is a legal header byte.
  ApiClient client(server.base_url());
  client.set_token("a\tb");
  EXPECT_TRUE(client.get_json("/admin/users").has_value());
  // A bad token does not matter to an unauthorised call.
  client.set_token("x\ny");
  EXPECT_TRUE(client.post_json("/auth/prelogin", {{"email", "e"}}, false).has_value());
}

TEST(ApiClientHeaders, WithTenantHeaderKeepsAnUnbuildableRequestUnbuildable) {
  using zuvavir::core::HttpRequest;
  using zuvavir::core::with_tenant_header;
  HttpRequest good("GET", "http://h/api/v1/x");
  good = with_tenant_header(std::move(good), "t1");
  ASSERT_TRUE(good.buildable());
  ASSERT_EQ(good.headers().size(), 1u);
  EXPECT_EQ(good.headers()[0], (std::pair<std::string, std::string>{"X-Zuvavir-Tenant", "t1"}));

  // A bad header value spoils the whole request for good. If adding a valid header afterwards
  // revived it, the call would go out without its Authorization. The list ends up empty, so the
  // tenant header is not kept either.
  HttpRequest broken("GET", "http://h/api/v1/x");
  broken.header("Authorization", "Bearer a\rb");
  broken = with_tenant_header(std::move(broken), "t1");
  EXPECT_FALSE(broken.buildable());
  EXPECT_TRUE(broken.headers().empty());
}

TEST(ApiClientRefresh, SuccessStoresTheNewAccessToken) {
  FakeVaultServer server;
  // The extra field x must not make the answer undecodable.
  server.script("POST", "/api/v1/auth/refresh",
                Answer::json(200, {{"accessToken", "new-access"}, {"refreshToken", "new-refresh"}, {"x", 1}}));
  server.script("GET", "/api/v1/me", Answer::json(200, {{"userId", "u"}, {"email", "e"}}));
  ApiClient client(server.base_url());
  client.set_token("old-access");
  client.set_tenant("t1");

  auto pair = client.refresh("old-refresh");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->access_token.view(), "new-access");
  EXPECT_EQ(pair->refresh_token.view(), "new-refresh");
  // Token and tenant are both set at this point, so their absence shows that refresh goes out as
  // an unauthorised call, with the refresh token in the body alone.
  auto refresh_request = *server.last_request();
  EXPECT_EQ(refresh_request.body, R"({"refreshToken":"old-refresh"})");
  EXPECT_FALSE(refresh_request.has_header("Authorization"));
  EXPECT_FALSE(refresh_request.has_header("X-Zuvavir-Tenant"));

  // The next authorised call shows which token the client now holds. The tenant must survive the
  // refresh.
  ASSERT_TRUE(client.me().has_value());
  EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer new-access");
  EXPECT_EQ(client.tenant(), "t1");
}

TEST(ApiClientRefresh, FailureStoresNothing) {
  struct Case {
    Answer answer;
    std::string text;
  };
  // The second row has a usable accessToken but no refreshToken, so storing fields as they are
  // read would leak half a pair into the client. The third repeats a key and is refused, with
  // neither value chosen. The fourth never completes within the 200 ms.
  std::vector<Case> cases;
  cases.push_back({Answer::text(401, "revoked"), "unauthorized"});
  cases.push_back({Answer::json(200, {{"accessToken", "leaked"}}), "server error: error decoding response body"});
  cases.push_back({Answer::text(200, R"({"accessToken":"a","refreshToken":"r","accessToken":"b"})"),
                   "server error: error decoding response body"});
  cases.push_back({Answer::stalled(200, R"({"accessToken":"a","refreshToken":"r"})"),
                   "server error: error decoding response body"});
  FakeVaultServer server;
  server.handle("GET", "/api/v1/me",
                [](const auto&) { return Answer::json(200, {{"userId", "u"}, {"email", "e"}}); });
  ApiClient client(server.base_url());
  client.set_timeouts_for_testing(std::chrono::seconds(30), std::chrono::milliseconds(200));
  client.set_token("kept");
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The answer is moved out of its case, which is why the list and the loop variable are not
    // const.
    server.script("POST", "/api/v1/auth/refresh", std::move(c.answer));
    auto pair = client.refresh("r");
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(api_error_text(pair.error()), c.text);
    // Checked after every failure, so a token stored by one case cannot be hidden by the next.
    ASSERT_TRUE(client.me().has_value());
    EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer kept");
  }
}

// Letters, digits and - . _ ~ pass; other bytes become %XX in upper-case hex, byte by byte, so C3
// A9 gives %C3%A9. An id of exactly one or two dots is encoded whole, because it would otherwise
// act as a path step. In "../x" the encoded slash already prevents that, so its dots stay.
TEST(ApiClientPaths, IdsBecomeOneSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc-DEF-123", "abc-DEF-123"},
      {"a.b_c~d", "a.b_c~d"},
      {"", ""},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"../x", "..%2Fx"},
      {"a b%", "a%20b%25"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& [id, segment] : cases) EXPECT_EQ(path_segment(id), segment) << id;
}

TEST(ApiClientPaths, DotSegmentsReachTheServerUntouched) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, "{}"); });
  ApiClient client(server.base_url());
  // The raw helpers send the path as given; curl must not fold "/../".
  ASSERT_TRUE(client.get_json("/admin/users/../tenants").has_value());
  EXPECT_EQ(server.last_request()->target, "/api/v1/admin/users/../tenants");
  // Unlike the raw helpers, delete_group encodes its id. Sent bare, the two dots would name the
  // parent of the groups path.
  ASSERT_TRUE(client.delete_group("..").has_value());
  EXPECT_EQ(server.last_request()->target, "/api/v1/admin/groups/%2E%2E");
}

// Four calls in each of five rounds make 20 requests. The put, delete and post answers all have a
// body that the test never reads, and the connection must still be reusable after each.
TEST(ApiClientConnection, OneConnectionServesManyCalls) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, R"({"ok":true})"); });
  ApiClient client(server.base_url());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.get_json("/admin/users").has_value());
    ASSERT_TRUE(client.put_json("/admin/policies", nlohmann::json::object()).has_value());
    ASSERT_TRUE(client.delete_group("g").has_value());
    ASSERT_TRUE(client.post_json("/admin/groups", {{"name", "n"}}, true).has_value());
  }
  EXPECT_EQ(server.request_count(), 20u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(ApiClientConnection, AMovedClientKeepsWorking) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, "{}"); });
  ApiClient first(server.base_url());
  first.set_token("moved");
  first.set_tenant("t");
  // Base URL, token and tenant must all travel with the move; only the new client is used from
  // here on.
  ApiClient second(std::move(first));
  ASSERT_TRUE(second.get_json("/x").has_value());
  EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer moved");
  EXPECT_EQ(second.tenant(), "t");
}

TEST(ApiClientConnection, AnAnswerLeftUnreadDoesNotBlockTheNextCall) {
  FakeVaultServer server;
  server.script("POST", "/api/v1/a", Answer::stalled(200, "{\"never\":\"ends\"}"));
  server.script("GET", "/api/v1/b", Answer::text(200, "[1]"));
  ApiClient client(server.base_url());
  client.set_timeouts_for_testing(std::chrono::seconds(30), std::chrono::milliseconds(2000));
  // The call succeeds on the head alone, and the variable keeps the unfinished answer alive while
  // the next request is made.
  auto unread = client.post_json("/a", nlohmann::json::object(), true);
  ASSERT_TRUE(unread.has_value());
  auto next = client.get_json("/b");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, nlohmann::json::parse("[1]"));
  // The abandoned answer can no longer be read.
  EXPECT_EQ(unread->read_body().error(), ApiError::undecodable());
}

}  // namespace
