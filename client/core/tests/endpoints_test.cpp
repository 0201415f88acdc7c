// Every server call as it reaches the wire: method, raw target, raw body,
// which headers go out, and whether the answer is read at all.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_vault_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

using zuvavir::core::ApiClient;
using zuvavir::core::ApiError;
using zuvavir::core::KdfParams;
using zuvavir::testing::Answer;
using zuvavir::testing::FakeVaultServer;

// Each constant repeats a single byte, so a mix-up of two arguments is easy to see in the encoded
// body. The lengths are those of a hash, a salt, a wrapped key (72) and a sealed key (80).
const std::vector<std::uint8_t> kHash(32, 1);
const std::vector<std::uint8_t> kSalt(16, 2);
const std::vector<std::uint8_t> kWrapped(72, 3);
const std::vector<std::uint8_t> kSealed(80, 4);
// These are standard base64 with padding. 32 bytes are ten groups of three plus two, giving 44
// characters with one "=". The 16-byte salt ends in two, and 72 divides by three, so the wrapped
// key has none.
const std::string kHashB64 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const std::string kSaltB64 = "AgICAgICAgICAgICAgICAg==";
const std::string kWrappedB64 =
    "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMD";
const std::string kSealedB64 =
    "BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=";
// The same costs as the console's own parameters: 64 MiB, three passes, four lanes. They appear as
// plain numbers in the expected kdf object below.
constexpr KdfParams kConsoleParams{65536, 3, 4};

// Says whether a call must carry the bearer token and the tenant header, or must leave out both.
enum class Auth { Authorised, Unauthorised };

// One row of the table: a call to make and the request it must produce. The name is used only to
// label failures.
struct EndpointCase {
  std::string name;
  std::function<bool(ApiClient&)> call;  // true when the call succeeded
  std::string method;
  std::string target;
  std::optional<std::string> body;  // nullopt: no body at all
  Auth auth;
  // Whether the call parses the body of the answer. It decides the expected outcome in
  // EachCallSendsItsRequest, where the body is deliberately not JSON.
  bool reads_answer;
};

// The client's calls return different value types. Reducing each result to a bool lets all of them
// fit the one function type in EndpointCase.
template <class T>
bool ok(const std::expected<T, ApiError>& result) {
  return result.has_value();
}

// Builds the table. Bodies are compared as raw text, so their keys must stand in alphabetical
// order, the order in which nlohmann::json writes objects by default. That is why "active" comes
// before "name" although update_tenant takes the name first. A new endpoint needs a row here to be
// covered.
std::vector<EndpointCase> cases() {
  // Shared by the two calls that send derivation costs, create_user_recovery and sso_setup_vault.
  // The salt sits inside the kdf object although it is a separate argument of the call.
  const std::string kdf = R"({"algorithm":"argon2id","iterations":3,"memoryKiB":65536,"parallelism":4,"salt":")" +
                          kSaltB64 + R"("})";
  const auto A = Auth::Authorised;
  const auto U = Auth::Unauthorised;
  // Ids are escaped as single path segments: "t 1" becomes "t%201" and "u/1" becomes "u%2F1",
  // since a bare slash would address another route. Dots are escaped when they make up the whole
  // id, because "." and ".." would otherwise be read as path steps. Optional fields that are not
  // given are left out, so an update with neither field sends "{}", while a cleared recovery admin
  // is sent as an empty string.
  return {
      {"create_tenant without parent", [](ApiClient& c) { return ok(c.create_tenant("Ops", std::nullopt)); },
       "POST", "/api/v1/admin/tenants", R"({"name":"Ops"})", A, true},
      {"create_tenant with parent", [](ApiClient& c) { return ok(c.create_tenant("Ops", "t-1")); }, "POST",
       "/api/v1/admin/tenants", R"({"name":"Ops","parentId":"t-1"})", A, true},
      {"update_tenant with neither field",
       [](ApiClient& c) { return ok(c.update_tenant("t 1", std::nullopt, std::nullopt)); }, "PATCH",
       "/api/v1/admin/tenants/t%201", "{}", A, false},
      {"update_tenant with both fields", [](ApiClient& c) { return ok(c.update_tenant("t1", "New", false)); },
       "PATCH", "/api/v1/admin/tenants/t1", R"({"active":false,"name":"New"})", A, false},
      {"update_tenant name only", [](ApiClient& c) { return ok(c.update_tenant("t1", "N", std::nullopt)); },
       "PATCH", "/api/v1/admin/tenants/t1", R"({"name":"N"})", A, false},
      {"update_tenant flag only", [](ApiClient& c) { return ok(c.update_tenant("t1", std::nullopt, true)); },
       "PATCH", "/api/v1/admin/tenants/t1", R"({"active":true})", A, false},
      {"delete_tenant", [](ApiClient& c) { return ok(c.delete_tenant("t1")); }, "DELETE",
       "/api/v1/admin/tenants/t1", std::nullopt, A, false},
      {"tenant_domains", [](ApiClient& c) { return ok(c.tenant_domains("t1")); }, "GET",
       "/api/v1/admin/tenants/t1/domains", std::nullopt, A, true},
      {"set_tenant_domains empty", [](ApiClient& c) { return ok(c.set_tenant_domains("t1", {})); }, "PUT",
       "/api/v1/admin/tenants/t1/domains", R"({"domains":[]})", A, false},
      {"set_tenant_domains keeps order",
       [](ApiClient& c) { return ok(c.set_tenant_domains("t1", {"b.example", "a.example"})); }, "PUT",
       "/api/v1/admin/tenants/t1/domains", R"({"domains":["b.example","a.example"]})", A, false},
      {"claim_domain", [](ApiClient& c) { return ok(c.claim_domain("t1", "a.example")); }, "POST",
       "/api/v1/admin/tenants/t1/claim-domain", R"({"domain":"a.example"})", A, true},
      {"set_sso_only_login", [](ApiClient& c) { return ok(c.set_sso_only_login("t1", true)); }, "PUT",
       "/api/v1/admin/tenants/t1/sso-only", R"({"enabled":true})", A, false},
      {"set_recovery_admin cleared", [](ApiClient& c) { return ok(c.set_recovery_admin("t1", "")); }, "PUT",
       "/api/v1/admin/tenants/t1/recovery-admin", R"({"userId":""})", A, false},
      {"set_user_role with slash in id", [](ApiClient& c) { return ok(c.set_user_role("u/1", "admin")); }, "PUT",
       "/api/v1/admin/users/u%2F1/role", R"({"role":"admin"})", A, false},
      {"set_user_active", [](ApiClient& c) { return ok(c.set_user_active("u-1", false)); }, "PUT",
       "/api/v1/admin/users/u-1/active", R"({"active":false})", A, false},
      {"set_user_permissions null",
       [](ApiClient& c) { return ok(c.set_user_permissions("u1", nlohmann::json())); }, "PUT",
       "/api/v1/admin/users/u1/permissions", "null", A, false},
      {"set_user_permissions object sorted",
       [](ApiClient& c) {
         // The keys are given as b, then a, and expected as a, then b, because nlohmann::json
         // sorts object keys when it stores them. Elements of arrays keep their order.
         return ok(c.set_user_permissions("u1", nlohmann::json::parse(R"({"b":1,"a":[true]})")));
       },
       "PUT", "/api/v1/admin/users/u1/permissions", R"({"a":[true],"b":1})", A, false},
      {"move_user", [](ApiClient& c) { return ok(c.move_user("u1", "t2")); }, "POST",
       "/api/v1/admin/users/u1/move", R"({"targetTenantId":"t2"})", A, false},
      {"list_user_devices", [](ApiClient& c) { return ok(c.list_user_devices("u1")); }, "GET",
       "/api/v1/admin/users/u1/devices", std::nullopt, A, true},
      {"get_user_escrow", [](ApiClient& c) { return ok(c.get_user_escrow("u1")); }, "GET",
       "/api/v1/admin/users/u1/escrow", std::nullopt, A, true},
      {"create_user_recovery",
       [](ApiClient& c) { return ok(c.create_user_recovery("u1", kHash, kConsoleParams, kSalt, kWrapped)); },
       "POST", "/api/v1/admin/users/u1/recovery",
       R"({"kdf":)" + kdf + R"(,"ticketHash":")" + kHashB64 + R"(","wrappedVaultKey":")" + kWrappedB64 + R"("})",
       A, false},
      {"approve_device with question mark in id",
       [](ApiClient& c) { return ok(c.approve_device("d?1", kSealed)); }, "POST",
       "/api/v1/admin/devices/d%3F1/approve", R"({"sealedVaultKey":")" + kSealedB64 + R"("})", A, false},
      {"create_group sends the name as given", [](ApiClient& c) { return ok(c.create_group(" G ")); }, "POST",
       "/api/v1/admin/groups", R"({"name":" G "})", A, false},
      {"delete_group with empty id", [](ApiClient& c) { return ok(c.delete_group("")); }, "DELETE",
       "/api/v1/admin/groups/", std::nullopt, A, false},
      {"set_group_member add", [](ApiClient& c) { return ok(c.set_group_member("g1", "u1", true)); }, "PUT",
       "/api/v1/admin/groups/g1/members/u1", "{}", A, false},
      {"set_group_member remove", [](ApiClient& c) { return ok(c.set_group_member("g1", "u1", false)); },
       "DELETE", "/api/v1/admin/groups/g1/members/u1", std::nullopt, A, false},
      {"create_shared_folder", [](ApiClient& c) { return ok(c.create_shared_folder("F", kSealed)); }, "POST",
       "/api/v1/admin/shared-folders", R"({"name":"F","wrappedFolderKey":")" + kSealedB64 + R"("})", A, true},
      {"delete_shared_folder with dot-dot id", [](ApiClient& c) { return ok(c.delete_shared_folder("..")); },
       "DELETE", "/api/v1/admin/shared-folders/%2E%2E", std::nullopt, A, false},
      {"set_member role only", [](ApiClient& c) { return ok(c.set_member("f1", "u1", "editor", std::nullopt)); },
       "PUT", "/api/v1/admin/shared-folders/f1/members/u1", R"({"role":"editor"})", A, false},
      {"set_member with key",
       [](ApiClient& c) { return ok(c.set_member("f1", "u1", "editor", zuvavir::core::Bytes(kSealed))); }, "PUT",
       "/api/v1/admin/shared-folders/f1/members/u1",
       R"({"role":"editor","wrappedFolderKey":")" + kSealedB64 + R"("})", A, false},
      {"remove_member", [](ApiClient& c) { return ok(c.remove_member("f1", "u1")); }, "DELETE",
       "/api/v1/admin/shared-folders/f1/members/u1", std::nullopt, A, false},
      {"test_sso_config", [](ApiClient& c) { return ok(c.test_sso_config()); }, "POST",
       "/api/v1/admin/sso-config/test", "{}", A, true},
      {"create_scim_token", [](ApiClient& c) { return ok(c.create_scim_token("T")); }, "POST",
       "/api/v1/admin/scim-tokens", R"({"name":"T"})", A, true},
      {"delete_scim_token with dot id", [](ApiClient& c) { return ok(c.delete_scim_token(".")); }, "DELETE",
       "/api/v1/admin/scim-tokens/%2E", std::nullopt, A, false},
      {"list_audit empty query", [](ApiClient& c) { return ok(c.list_audit("")); }, "GET", "/api/v1/admin/audit",
       std::nullopt, A, true},
      {"list_audit query appended unchanged", [](ApiClient& c) { return ok(c.list_audit("?limit=50&action=a%20b")); },
       "GET", "/api/v1/admin/audit?limit=50&action=a%20b", std::nullopt, A, true},
      {"get_json", [](ApiClient& c) { return ok(c.get_json("/admin/tenants")); }, "GET", "/api/v1/admin/tenants",
       std::nullopt, A, true},
      {"put_json", [](ApiClient& c) { return ok(c.put_json("/admin/policies", nlohmann::json::array({1, "x"}))); },
       "PUT", "/api/v1/admin/policies", R"([1,"x"])", A, false},
      {"me", [](ApiClient& c) { return ok(c.me()); }, "GET", "/api/v1/me", std::nullopt, A, true},
      {"prelogin sends the email unchanged", [](ApiClient& c) { return ok(c.prelogin(" A@x.example ")); }, "POST",
       "/api/v1/auth/prelogin", R"({"email":" A@x.example "})", U, true},
      {"login",
       [](ApiClient& c) {
         // The key holds the bytes 0 to 31, all different, so reversed or shifted bytes would
         // show. The first three, 0, 1 and 2, encode to "AAEC", the start of the expected authKey.
         std::vector<std::uint8_t> key(32);
         for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
         return ok(c.login("a@x.example", key));
       },
       "POST", "/api/v1/auth/login",
       R"({"authKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","email":"a@x.example"})", U, true},
      {"refresh", [](ApiClient& c) { return ok(c.refresh("r-1")); }, "POST", "/api/v1/auth/refresh",
       R"({"refreshToken":"r-1"})", U, true},
      {"sso_exchange", [](ApiClient& c) { return ok(c.sso_exchange("abc")); }, "POST", "/api/v1/auth/sso/exchange",
       R"({"code":"abc"})", U, true},
      {"sso_setup_vault",
       [](ApiClient& c) { return ok(c.sso_setup_vault(kHash, kConsoleParams, kSalt, kWrapped)); }, "POST",
       "/api/v1/auth/sso/vault",
       R"({"authKey":")" + kHashB64 + R"(","kdf":)" + kdf + R"(,"wrappedVaultKey":")" + kWrappedB64 + R"("})", A,
       false},
  };
}

TEST(EndpointCalls, EachCallSendsItsRequest) {
  // One server serves all rows, while each row gets its own client, so no token or tenant carries
  // over from one call to the next.
  FakeVaultServer server;
  // Every route answers 200 with a body that is not JSON: a call that reads its
  // answer must fail on it, one that drops it must not notice.
  server.handle("*", "/", [](const auto&) { return Answer::text(200, "not json"); });

  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // The base address is given a trailing slash on purpose. The targets in the table start with a
    // single slash, so the client must not send "//api/v1/me".
    ApiClient client(server.base_url() + "/");
    // Token and tenant are set for every row, including the sign-in calls. Only then does the
    // absence of the headers prove that those calls leave them out.
    client.set_token("tok-1");
    client.set_tenant("ten-1");
    // The log is emptied so that the count below covers this row alone.
    server.clear_requests();

    const bool succeeded = c.call(client);
    // Reading calls must fail on the non-JSON body and the others must succeed: me() gives false,
    // delete_tenant() gives true.
    EXPECT_EQ(succeeded, !c.reads_answer);

    // Exactly one request means that a call does not try again after an answer it could not
    // decode. The ASSERT also guards the dereference on the next line.
    ASSERT_EQ(server.request_count(), 1u);
    const auto request = *server.last_request();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.header("Accept"), "*/*");
    // "{}" and "null" are bodies too and take this branch. Only rows with nullopt expect none at
    // all.
    if (c.body) {
      EXPECT_EQ(request.body, *c.body);
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(request.body, "");
      EXPECT_FALSE(request.has_header("Content-Type"));
      // Sending a length of zero would count as announcing a body, so even that is refused here.
      EXPECT_FALSE(request.has_header("Content-Length"));
    }
    if (c.auth == Auth::Authorised) {
      EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
      // The tenant header goes together with the token: a call carries both or neither.
      EXPECT_EQ(request.header("X-Zuvavir-Tenant"), "ten-1");
    } else {
      EXPECT_FALSE(request.has_header("Authorization"));
      EXPECT_FALSE(request.has_header("X-Zuvavir-Tenant"));
    }
  }
}

TEST(EndpointCalls, CreateCallsReturnTheIdAndRefuseAnAnswerWithoutOne) {
  // An answer body and the id it should yield, with nullopt where the call must fail.
  struct IdCase {
    std::string body;
    std::optional<std::string> id;
  };
  // The id may come in an object, where other members are ignored, or as the only element of an
  // array. A missing id, a number and a repeated "id" are refused. The repeated one matters
  // because a plain nlohmann::json parse would quietly keep just one of the two values.
  const std::vector<IdCase> answers = {
      {R"({"id":"new-1","name":"Ops"})", "new-1"},
      {R"(["new-2"])", "new-2"},
      {"{}", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"({"id":"a","id":"b"})", std::nullopt},
  };
  FakeVaultServer server;
  ApiClient client(server.base_url());
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.body);
    // The answers are scripted anew in each round, before the calls that consume them. One route
    // answers 200 and the other 201, so both must count as success.
    server.script("POST", "/api/v1/admin/tenants", Answer::text(200, answer.body));
    server.script("POST", "/api/v1/admin/shared-folders", Answer::text(201, answer.body));
    auto tenant = client.create_tenant("Ops", std::nullopt);
    auto folder = client.create_shared_folder("F", kSealed);
    // Both calls return the same type, so one loop can check them. Pointers avoid copying the
    // results.
    for (const auto* result : {&tenant, &folder}) {
      if (answer.id) {
        ASSERT_TRUE(result->has_value());
        // The first star follows the pointer and the second takes the id out of the expected.
        EXPECT_EQ(**result, *answer.id);
      } else {
        ASSERT_FALSE(result->has_value());
        // A body that parses as JSON but lacks a usable id gives the same text as one that does
        // not parse.
        EXPECT_EQ(api_error_text(result->error()), "server error: error decoding response body");
      }
    }
  }
}

TEST(EndpointCalls, NoContentIsSuccessOnlyWhereNoAnswerIsRead) {
  FakeVaultServer server;
  // 204 is a success status without a body, so the outcome depends only on whether the call wants
  // to read something.
  server.handle("*", "/", [](const auto&) { return Answer::empty(204); });
  ApiClient client(server.base_url());
  // These three ignore the answer, so the status alone makes them succeed.
  EXPECT_TRUE(client.set_user_role("u1", "admin").has_value());
  EXPECT_TRUE(client.delete_group("g1").has_value());
  EXPECT_TRUE(client.update_tenant("t1", std::nullopt, std::nullopt).has_value());
  // claim_domain has a result to return and cannot build it from an empty body, so success at HTTP
  // level still becomes a decoding error.
  auto claimed = client.claim_domain("t1", "a.example");
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(api_error_text(claimed.error()), "server error: error decoding response body");
  auto profile = client.me();
  ASSERT_FALSE(profile.has_value());
  // me() fails in the same way. Here the error value itself is compared and not its text.
  EXPECT_EQ(profile.error(), ApiError::undecodable());
}

TEST(EndpointCalls, JsonValueAnswersPassThroughUnchanged) {
  FakeVaultServer server;
  // The answer has spaces around it and a nested null, which a careless decoder might reject or
  // drop.
  server.script("GET", "/api/v1/admin/users/u1/devices", Answer::text(200, R"( [{"id":"d1","z":{"b":null}}] )"));
  ApiClient client(server.base_url());
  auto devices = client.list_user_devices("u1");
  ASSERT_TRUE(devices.has_value());
  // Comparing parsed values ignores the whitespace but still requires the inner null to be there.
  EXPECT_EQ(*devices, nlohmann::json::parse(R"([{"id":"d1","z":{"b":null}}])"));
}

TEST(EndpointCalls, SignInCallsStoreTheTokenOnlyOnSuccess) {
  FakeVaultServer server;
  ApiClient client(server.base_url());
  // The old token is the marker for this test. The client's token is never read directly: me() is
  // called and the Authorization header that reached the server is inspected.
  client.set_token("old");
  const std::vector<std::uint8_t> key(32, 9);

  // A login answer lacking wrappedVaultKey is refused and keeps the old token.
  server.script("POST", "/api/v1/auth/login",
                Answer::json(200, {{"userId", "u"}, {"email", "e"}, {"accessToken", "A1"}, {"refreshToken", "R1"}}));
  auto refused = client.login("e", key);
  ASSERT_FALSE(refused.has_value());
  // The answer was a 200 and did contain an access token, A1. The token may be stored only after
  // the whole answer has been decoded, or the client would be left signed in by a login it
  // reported as failed.
  EXPECT_EQ(refused.error(), ApiError::undecodable());

  // An exchange answered 401 keeps it too.
  server.script("POST", "/api/v1/auth/sso/exchange", Answer::text(401, "nope"));
  auto exchange = client.sso_exchange("abc");
  ASSERT_FALSE(exchange.has_value());
  // A 401 has its own error, so a caller can tell it from an answer that could not be decoded.
  EXPECT_EQ(exchange.error(), ApiError::unauthorized());

  // Registered as a handler because me() is called three times in this test, once after each
  // stage.
  server.handle("GET", "/api/v1/me",
                [](const auto&) { return Answer::json(200, {{"userId", "u"}, {"email", "e"}}); });
  ASSERT_TRUE(client.me().has_value());
  // Neither the incomplete login nor the refused exchange has replaced the token.
  EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer old");

  server.script("POST", "/api/v1/auth/login",
                Answer::json(200, {{"userId", "u"},
                                   {"email", "e"},
                                   {"accessToken", "A2"},
                                   {"refreshToken", "R2"},
                                   {"wrappedVaultKey", kWrappedB64}}));
  auto login = client.login("e", key);
  ASSERT_TRUE(login.has_value());
  // The refresh token is handed to the caller in the result, while the access token is also taken
  // over by the client, as the next request shows.
  EXPECT_EQ(login->refresh_token.view(), "R2");
  ASSERT_TRUE(client.me().has_value());
  EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer A2");

  // An account without a vault is a valid answer to an exchange, so null is accepted for the
  // wrapped key and the kdf. A login answer that lacked the wrapped key was refused above.
  server.script("POST", "/api/v1/auth/sso/exchange",
                Answer::json(200, {{"userId", "u"},
                                   {"email", "e"},
                                   {"accessToken", "S3"},
                                   {"refreshToken", "R3"},
                                   {"hasVault", false},
                                   {"wrappedVaultKey", nullptr},
                                   {"kdf", nullptr}}));
  auto session = client.sso_exchange("abc");
  ASSERT_TRUE(session.has_value());
  // JSON null must become an empty optional, not an empty key, so that callers can see that the
  // vault has still to be set up.
  EXPECT_FALSE(session->wrapped_vault_key.has_value());
  EXPECT_FALSE(session->kdf.has_value());
  ASSERT_TRUE(client.me().has_value());
  // The token from the exchange replaces the one from the login, even though the account has no
  // vault yet.
  EXPECT_EQ(server.last_request()->header("Authorization"), "Bearer S3");
}

TEST(EndpointCalls, PreloginReadsTheParameters) {
  FakeVaultServer server;
  // The members stand in a different order from the one the client writes, which shows that they
  // are read by name.
  server.script("POST", "/api/v1/auth/prelogin",
                Answer::text(200, R"({"kdf":{"algorithm":"argon2id","memoryKiB":65536,"iterations":3,)"
                                  R"("parallelism":4,"salt":"AgICAgICAgICAgICAgICAg=="}})"));
  ApiClient client(server.base_url());
  auto prelogin = client.prelogin("a@x.example");
  ASSERT_TRUE(prelogin.has_value());
  EXPECT_EQ(prelogin->kdf.memory_kib, 65536u);
  // The answer has no policies member. That is not an error, and the field is left as JSON null.
  EXPECT_TRUE(prelogin->policies.is_null());
}

}  // namespace
