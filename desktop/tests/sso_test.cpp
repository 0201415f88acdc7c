/*
 * Runs the browser sign-on against the fake server, from the address handed to the browser to the
 * finished session. A sign-on takes two calls: admin_sso_login waits on a loopback port for the
 * callback, exchanges its code and leaves the result in state.pending_sso; admin_sso_complete
 * takes that result with the master password, then unlocks the vault or creates the first one, and
 * only then is there a session. Tests steer this through account options, through scripted answers
 * that replace the account's own, and through open_browser, which is called once the callback port
 * is known. A browser's page is read after its wait().
 */
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "fake/fake_browser.hpp"
#include "port_caller.hpp"
#include "shell/loopback_listener.hpp"
#include "signin_fixture.hpp"
#include "socket_table_refusal.hpp"

using namespace zuvavir::desktop;
using FakeAnswer = zuvavir::testing::Answer;
using zuvavir::testing::FakeAccountOptions;
using zuvavir::testing::CallerMove;
using zuvavir::testing::CallerUser;
using zuvavir::testing::FakeBrowser;
using zuvavir::testing::PortCaller;
using namespace std::chrono_literals;
namespace fake = zuvavir::testing;

namespace {

// Answers are compared as dumped text, so the order of the members counts as well as their values.
const std::string kNotAvailable = R"({"enabled":false,"required":false,"provider":""})";

FakeAccountOptions sso_account(bool has_vault) {
  FakeAccountOptions account_options;
  account_options.email = "Sso.Admin@Example.com";
  account_options.sso = true;
  account_options.has_vault = has_vault;
  account_options.has_key_pair = has_vault;
  return account_options;
}

// The callback port named in a browser address's percent-encoded redirect.
std::uint16_t callback_port(const std::string& browser_address) {
  const std::string marker = "127.0.0.1%3A";
  const auto at = browser_address.find(marker);
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(browser_address.substr(at + marker.size())));
}

}  // namespace

class SsoTest : public SigninTest {
 public:
  FakeBrowser browser;

  // The deadline bounds the whole wait for the callback, the read timeout a single connection that
  // stays silent. A test that needs another browser replaces open_browser afterwards.
  SsoLoginOptions options(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    SsoLoginOptions o;
    o.open_browser = browser.opener();
    o.deadline = deadline;
    o.read_timeout = std::chrono::milliseconds(300);
    return o;
  }
  Answer sso_login(SsoLoginOptions o) { return admin_sso_login(state, server_url(), "sso.admin@example.com", std::move(o)); }
  // Looks at the pending sign-on under its lock and leaves it in place, unlike admin_sso_complete,
  // which uses it up.
  bool pending() { return state.pending_sso->with_lock([](std::optional<PendingSso>& p) { return p.has_value(); }); }
};

TEST_F(SsoTest, AvailabilityProbeAnswersWhatTheServerSays) {
  accounts.add(sso_account(true));
  const Answer answer = admin_sso_availability(server_url(), "sso.admin@example.com");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"enabled":true,"required":false,"provider":"entra"})");
  const auto request = server.last_request();
  EXPECT_EQ(request->target, "/api/v1/auth/sso/config?email=sso.admin%40example.com");
  // An empty bearer token; the server side trims the trailing blank.
  EXPECT_TRUE(request->header("Authorization") == "Bearer " || request->header("Authorization") == "Bearer");
  EXPECT_FALSE(request->has_header("X-Zuvavir-Tenant"));

  // The address goes out as typed, outer blanks included. A blank becomes %20 and a plus %2B,
  // since a bare plus could be read as a blank; the characters ~ - . _ need no encoding.
  admin_sso_availability(server_url(), " a b+c@x~-._ ");
  EXPECT_EQ(server.last_request()->query, "email=%20a%20b%2Bc%40x~-._%20");
}

TEST_F(SsoTest, AvailabilityProbeIsNotAvailableOnEveryFailure) {
  const std::string path = "/api/v1/auth/sso/config";
  // The probe gives the same plain answer for a refusal, a broken reply and a dropped connection,
  // and no error. Types are strict: the text "true" is not taken for a boolean, and a null
  // provider spoils the whole reply, although a missing one is accepted further down.
  const std::vector<std::pair<const char*, FakeAnswer>> rows = {
      {"404", FakeAnswer::json(404, {})},
      {"401", FakeAnswer::json(401, {})},
      {"500", FakeAnswer::text(500, "boom")},
      {"no required", FakeAnswer::json(200, {{"enabled", true}})},
      {"enabled a string", FakeAnswer::json(200, {{"enabled", "true"}, {"required", false}})},
      {"provider null", FakeAnswer::json(200, {{"enabled", true}, {"required", true}, {"provider", nullptr}})},
      {"trailing text", FakeAnswer::text(200, R"({"enabled":true,"required":true} x)")},
      {"dropped", FakeAnswer::dropped()},
  };
  for (const auto& [name, answer] : rows) {
    server.script("GET", path, answer);
    EXPECT_EQ(admin_sso_availability(server_url(), "a@example.com")->dump(), kNotAvailable) << name;
  }
  // The counterpart to the rows above: blanks around the JSON and an unknown member do no harm,
  // and a missing provider becomes the empty string.
  server.script("GET", path, FakeAnswer::text(200, " {\"enabled\":true,\"required\":true,\"issuer\":[1]} \n"));
  EXPECT_EQ(admin_sso_availability(server_url(), "a@example.com")->dump(),
            R"({"enabled":true,"required":true,"provider":""})");

  // A blank address and one with a foreign scheme are turned down before anything is sent, so the
  // request count must not move.
  const std::size_t before = server.request_count();
  for (const char* typed : {"   ", "ftp://vault.example.com"}) {
    EXPECT_EQ(admin_sso_availability(typed, "a@example.com")->dump(), kNotAvailable);
  }
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(SsoTest, FirstVaultIsSetUpEndToEnd) {
  const auto account = accounts.add(sso_account(false));
  const Answer started = sso_login(options());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->dump(), R"({"state":"needs_setup","email":"Sso.Admin@Example.com"})");
  browser.wait();
  ASSERT_TRUE(browser.callback_page());
  EXPECT_NE(browser.callback_page()->body.find(kSignedInPage), std::string::npos);
  const std::string url = browser.opened_urls().at(0);
  EXPECT_TRUE(url.starts_with(server.base_url() + "/api/v1/auth/sso/start?redirect=http%3A%2F%2F127.0.0.1%3A")) << url;
  EXPECT_TRUE(url.ends_with("%2Fcb&email=sso.admin%40example.com")) << url;
  // The exchanged tokens are only pending at this point; without a master password there is no
  // session yet.
  EXPECT_FALSE(session_email());

  const std::string password = "a new master password";
  const Answer done = admin_sso_complete(state, password);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["email"], "Sso.Admin@Example.com");
  EXPECT_EQ(admin_status(state), *done);
  EXPECT_FALSE(pending());

  // The server got the console's own parameters and keys that open with them.
  const auto stored = *accounts.find(account.email);
  EXPECT_EQ(stored.memory_kib, 65536u);
  EXPECT_EQ(stored.iterations, 3u);
  EXPECT_EQ(stored.parallelism, 4u);
  ASSERT_EQ(stored.salt.size(), 16u);
  // Walks the key chain from the server's side: password and stored salt give the authentication
  // key and the encryption key, the encryption key opens the vault key, the vault key opens the
  // private key, and its public half must be the one stored. A break at any link would leave an
  // account whose vault cannot be opened later.
  const auto keys = fake::fake_derive(password, stored.salt, 65536, 3, 4);
  EXPECT_EQ(stored.auth_key, keys.authentication_key);
  const auto vault_key = fake::fake_unwrap(keys.encryption_key, "zuvavir/vault-key", fake::unb64(stored.wrapped_vault_key));
  ASSERT_TRUE(vault_key);
  const auto private_key = fake::fake_unwrap(*vault_key, "zuvavir/private-key", fake::unb64(stored.enc_private_key));
  ASSERT_TRUE(private_key) << "the new sharing key is wrapped under the new vault key";
  EXPECT_EQ(fake::fake_public_key(*private_key), stored.public_key);
  const auto requests = server.requests();
  const auto vault_request = std::ranges::find_if(requests, [](const auto& r) { return r.path == "/api/v1/auth/sso/vault"; });
  ASSERT_NE(vault_request, requests.end());
  // These two checks are on the raw text, so they also fix the order of the members in the
  // request.
  EXPECT_TRUE(vault_request->body.starts_with(R"({"authKey":")"));
  EXPECT_NE(vault_request->body.find(R"("kdf":{"algorithm":"argon2id","iterations":3,"memoryKiB":65536,"parallelism":4,"salt":")"),
            std::string::npos);
}

TEST_F(SsoTest, ExistingVaultUnlocksAndEveryCompletionConsumesThePending) {
  FakeAccountOptions account_options = sso_account(true);
  account_options.shared_folders = 1;
  const auto account = accounts.add(account_options);
  ASSERT_EQ(sso_login(options())->dump(), R"({"state":"needs_unlock","email":"Sso.Admin@Example.com"})");
  // A wrong password uses up the pending sign-on too. The right password straight after it finds
  // nothing to complete, and the browser part has to be done again.
  EXPECT_EQ(error_of(admin_sso_complete(state, "wrong")), "wrong master password");
  EXPECT_EQ(error_of(admin_sso_complete(state, account.password)), "no single sign-on session is in progress");

  ASSERT_TRUE(sso_login(options()));
  const Answer done = admin_sso_complete(state, account.password);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["userId"], account.user_id);
  // The session must hold the refresh token that the server has on record for the account now, and
  // one folder key for the one shared folder.
  state.session->with_lock([&](std::optional<Session>& s) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s->refresh_token.view(), accounts.find(account.email)->refresh_token);
    EXPECT_EQ(s->folder_keys.size(), 1u);
  });
}

TEST_F(SsoTest, CompletionFailureTexts) {
  EXPECT_EQ(error_of(admin_sso_complete(state, "x")), "no single sign-on session is in progress");

  FakeAccountOptions account_options = sso_account(false);
  account_options.policies = {{"minMasterPasswordLength", 12}};
  accounts.add(account_options);
  ASSERT_TRUE(sso_login(options()));
  // The password has 11 characters against a policy of 12. The refusal consumes the pending
  // sign-on, hence the new sign-on before the next check.
  EXPECT_EQ(error_of(admin_sso_complete(state, "elevenchars")), "master password must be at least 12 characters");
  EXPECT_FALSE(pending());

  // Without a profile the default minimum of 10 applies.
  ASSERT_TRUE(sso_login(options()));
  // With the profile request refused, the account's policy of 12 is unknown to the console. The
  // password of 9 characters is then measured against the default of 10, as the text shows.
  server.script("GET", "/api/v1/me", FakeAnswer::json(401, {}));
  EXPECT_EQ(error_of(admin_sso_complete(state, "ninechars")), "master password must be at least 10 characters");

  // Pending costs the console or the derivation refuses, and a salt that is not Base64.
  const auto unlock_with = [&](fake::Bytes wrapped, nlohmann::json kdf) {
    // The pending sign-on is built by hand and not through an exchange, so the key parameters
    // reach admin_sso_complete exactly as the row gives them. Each call stores a fresh one,
    // because the completion before it consumed the last.
    state.pending_sso->store(PendingSso{std::make_unique<zuvavir::core::ApiClient>(server.base_url()), "e", canonical(),
                                        zuvavir::core::SecretString::from_text("at"),
                                        zuvavir::core::SecretString::from_text("rt"), PendingVault{std::move(wrapped), {}}});
    state.pending_sso->with_lock([&](std::optional<PendingSso>& p) {
      p->vault->kdf = {kdf["algorithm"], kdf["memoryKiB"], kdf["iterations"], kdf["parallelism"], kdf["salt"]};
    });
    return error_of(admin_sso_complete(state, "pw"));
  };
  const std::string salt = fake::b64(fake::fake_random(16));
  const auto params = [&](std::uint32_t m, std::uint32_t i, std::uint32_t p, std::string s) {
    return nlohmann::json{{"algorithm", "argon2id"}, {"memoryKiB", m}, {"iterations", i}, {"parallelism", p}, {"salt", s}};
  };
  // Zero lanes passes the checks on the costs, with memory and passes both at the floor, and fails
  // only in the derivation itself. That is why the text differs from the limit texts below.
  EXPECT_EQ(unlock_with({}, params(16384, 2, 0, salt)), "key derivation failed");
  const std::string costs_too_low = "the server asks for key-derivation costs below this console's limits";
  EXPECT_EQ(unlock_with({}, params(16384, 0, 1, salt)), costs_too_low);
  EXPECT_EQ(unlock_with({}, params(31, 2, 4, salt)), costs_too_low);
  const std::string costs_refused = "the server asks for key-derivation costs above this console's limits";
  // Each of these three rows goes too high in one cost and keeps the others at accepted values.
  // The memory row is 1 KiB above the cap of 1048576 KiB, which is 1 GiB.
  EXPECT_EQ(unlock_with({}, params(1048577, 2, 1, salt)), costs_refused);
  EXPECT_EQ(unlock_with({}, params(16384, 17, 1, salt)), costs_refused);
  EXPECT_EQ(unlock_with({}, params(16384, 2, 65, salt)), costs_refused);
  // The floor applies to each cost by itself: the most memory allowed does not make up for a
  // single pass.
  EXPECT_EQ(unlock_with({}, params(1048576, 1, 1, salt)), costs_too_low) << "memory at the cap, one pass";
  // Five characters with one padding sign are not valid Base64. The costs are fine here, so the
  // salt is what gets reported.
  EXPECT_EQ(unlock_with({}, params(16384, 2, 1, "AAAA=")), "server error: bad salt encoding");
  EXPECT_EQ(unlock_with({}, params(16384, 2, 1, salt)), "wrong master password") << "an empty wrapped key";
  EXPECT_FALSE(session_email());
}

// Both ways in share the floor: costs exactly at it sign in, the highest
// costs below it are refused before anything is derived, and nothing more
// reaches the server after a refusal.
TEST_F(SsoTest, KeyDerivationFloorHoldsForPasswordAndSingleSignOn) {
  struct Row {
    std::uint32_t memory_kib, iterations, parallelism;
    bool accepted;
  };
  // The second and third rows each miss the floor by one step in one cost, 16383 KiB against 16384
  // and one pass against two, so that neither limit can hide behind the other.
  const std::vector<Row> rows = {
      {16384, 2, 1, true},
      {16383, 2, 1, false},
      {16384, 1, 1, false},
      {8, 1, 1, false},
  };
  const std::string too_low = "the server asks for key-derivation costs below this console's limits";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.memory_kib) + " KiB, " + std::to_string(row.iterations) + " passes, " +
                 std::to_string(row.parallelism) + " lanes");
    FakeAccountOptions account_options = sso_account(true);
    // The row's distance from the start of the vector is its index, giving floor-0 to floor-3. The
    // addresses must differ because all rows add their accounts to the same server. This works
    // only while row is a reference into rows.
    account_options.email = "floor-" + std::to_string(&row - rows.data()) + "@example.com";
    account_options.memory_kib = row.memory_kib;
    account_options.iterations = row.iterations;
    account_options.parallelism = row.parallelism;
    const auto account = accounts.add(account_options);

    server.clear_requests();
    const Answer by_password = login(account);
    if (row.accepted) {
      EXPECT_TRUE(by_password) << error_of(by_password);
    } else {
      EXPECT_EQ(error_of(by_password), too_low);
      // The pre-login is where the server names its costs, so this one request cannot be avoided.
      // The login request, which would carry a key derived with them, must not follow.
      ASSERT_EQ(server.request_count(), 1u) << "the pre-login only";
      EXPECT_EQ(server.requests()[0].path, "/api/v1/auth/prelogin");
    }
    EXPECT_EQ(server.request_count("POST", "/api/v1/auth/login"), row.accepted ? 1u : 0u);
    // Ends the session of an accepted row, so that the single sign-on half starts signed out.
    admin_logout(state);

    const Answer started = admin_sso_login(state, server_url(), account.email, options());
    ASSERT_TRUE(started) << error_of(started);
    // The browser part succeeds even with costs that are too low; they are judged when the sign-on
    // is completed.
    EXPECT_EQ((*started)["state"], "needs_unlock");
    // Drops the requests of the browser part, so the count of zero below speaks for the completion
    // alone.
    server.clear_requests();
    const Answer by_sso = admin_sso_complete(state, account.password);
    if (row.accepted) {
      EXPECT_TRUE(by_sso) << error_of(by_sso);
    } else {
      EXPECT_EQ(error_of(by_sso), too_low);
      EXPECT_EQ(server.request_count(), 0u);
    }
    EXPECT_FALSE(pending());
    admin_logout(state);
  }
}

// The minimum counts characters: two-byte letters count once each.
TEST_F(SsoTest, NewPasswordMinimumCountsCharactersNotBytes) {
  FakeAccountOptions account_options = sso_account(false);
  account_options.policies = {{"minMasterPasswordLength", 12}};
  accounts.add(account_options);
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "\u00E9";
  ASSERT_TRUE(sso_login(options()));
  EXPECT_EQ(error_of(admin_sso_complete(state, eleven)), "master password must be at least 12 characters")
      << "22 bytes, 11 characters";
  // The refused password used up the pending sign-on, so a new one is needed. One more letter
  // makes 12 characters, exactly the minimum.
  ASSERT_TRUE(sso_login(options()));
  const Answer done = admin_sso_complete(state, eleven + "\u00E9");
  EXPECT_TRUE(done) << error_of(done);
}

TEST_F(SsoTest, CallbackErrorsAndPages) {
  accounts.add(sso_account(true));
  struct Row {
    std::string query;
    std::string expected;
  };
  // An error member wins over a code that comes with it, even when its text is empty. Both %20 and
  // a plus are decoded to a blank. A code counts only under the exact lower-case name and with a
  // value.
  const std::vector<Row> rows = {
      {"error=access%20denied+now&exchange=abc", "the identity provider reported: access denied now"},
      {"error=", "the identity provider reported: "},
      {"exchange=", "the browser callback did not include a sign-in code"},
      {"exchange", "the browser callback did not include a sign-in code"},
      {"Exchange=abc", "the browser callback did not include a sign-in code"},
  };
  for (const Row& row : rows) {
    // Each row gets a browser of its own, so the page checked below cannot be left over from the
    // row before.
    FakeBrowser one;
    accounts.set_next_sso_callback_query(row.query);
    SsoLoginOptions o = options();
    o.open_browser = one.opener();
    EXPECT_EQ(error_of(sso_login(o)), row.expected) << row.query;
    one.wait();
    ASSERT_TRUE(one.callback_page()) << row.query;
    EXPECT_NE(one.callback_page()->body.find(kFailedPage), std::string::npos) << row.query;
  }
  EXPECT_FALSE(pending());
}

TEST_F(SsoTest, OtherRequestsAndSilentConnectionsDoNotEndTheWait) {
  accounts.add(sso_account(true));
  // Four connections arrive ahead of the real callback: a request for another path, an empty line,
  // one that sends nothing, and 9000 characters without a line end. The sign-on has to outlast
  // them all and still take the callback that follows.
  browser.send_first({"GET /favicon.ico HTTP/1.1\r\n\r\n", "\r\n", "", std::string(9000, 'A')}, 600);
  const Answer answer = sso_login(options());
  ASSERT_TRUE(answer) << answer.error();
  browser.wait();
  const auto first = browser.first_answers();
  // Stops the test here if an answer is missing, as the checks below index all four.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_NE(first[0].find("Waiting for sign-in\u2026"), std::string::npos);
  EXPECT_NE(first[1].find("Waiting for sign-in\u2026"), std::string::npos);
  EXPECT_EQ(first[2], "") << "a connection that sends nothing is closed unanswered";
  EXPECT_NE(first[3].find("Waiting for sign-in\u2026"), std::string::npos) << "an over-long line is no callback";
}

TEST_F(SsoTest, BrowserThatNeverComesBackTimesOut) {
  accounts.add(sso_account(true));
  // This browser counts as opened but does not call back, so only the deadline can end the wait.
  FakeBrowser ignoring(FakeBrowser::Mode::Ignore);
  SsoLoginOptions o = options(std::chrono::milliseconds(400));
  o.open_browser = ignoring.opener();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(sso_login(o)), "sign-in was cancelled or timed out");
  // The deadline is 400 ms; the bound of 3 seconds leaves room for a slow machine and is still far
  // below the usual 20 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(SsoTest, FailedBrowserSigninsLeaveThePendingInPlace) {
  accounts.add(sso_account(true));
  // This sign-on succeeds and leaves the pending value that the failures below must not replace or
  // clear.
  ASSERT_TRUE(sso_login(options()));

  FakeBrowser broken(FakeBrowser::Mode::FailToStart);
  SsoLoginOptions o = options();
  o.open_browser = broken.opener();
  EXPECT_EQ(error_of(sso_login(o)), "could not open your browser");

  FakeBrowser unused;
  o.open_browser = unused.opener();
  // A blank server address is refused before the browser is involved, which the empty list of
  // opened addresses confirms.
  EXPECT_EQ(error_of(admin_sso_login(state, " ", "x", o)), "enter your server address, for example vault.example.com");
  EXPECT_TRUE(unused.opened_urls().empty());

  server.script("POST", "/api/v1/auth/sso/exchange", FakeAnswer::json(401, {}));
  // The page tells the browser that the callback arrived with a code. The exchange can still fail,
  // so the user sees the signed-in page here while the console answers unauthorized.
  EXPECT_EQ(error_of(sso_login(options())), "unauthorized");
  browser.wait();
  EXPECT_NE(browser.callback_page()->body.find(kSignedInPage), std::string::npos);

  server.script("POST", "/api/v1/auth/sso/exchange",
                FakeAnswer::json(200, {{"userId", "u"}, {"email", "e"}, {"accessToken", "a"}, {"refreshToken", "r"},
                                       {"hasVault", true}, {"wrappedVaultKey", "AAAA"}}));
  // A vault without key parameters could not be unlocked later, so the exchange is rejected now
  // and not at the password prompt.
  EXPECT_EQ(error_of(sso_login(options())), "server did not return key parameters");
  server.script("POST", "/api/v1/auth/sso/exchange",
                FakeAnswer::json(200, {{"userId", "u"}, {"email", "e"}, {"accessToken", "a"}, {"refreshToken", "r"},
                                       {"hasVault", true}, {"wrappedVaultKey", "AAA!"},
                                       {"kdf", {{"algorithm", "argon2id"}, {"memoryKiB", 16384}, {"iterations", 2},
                                                {"parallelism", 1}, {"salt", "AAAAAAAAAAA="}}}}));
  // The wrapped key AAA! breaks at its fourth character: the exclamation mark is byte 33 and
  // stands at offset 3, counted from zero.
  EXPECT_EQ(error_of(sso_login(options())), "invalid symbol 33 at offset 3");

  // The first pending sign-on is still there to complete.
  EXPECT_TRUE(pending());
  // The scripted exchanges above carry the address e, so this spelling shows that the pending
  // value is the one from the first sign-on.
  EXPECT_EQ(state.pending_sso->with_lock([](std::optional<PendingSso>& p) { return p->email; }), "Sso.Admin@Example.com");
}

TEST_F(SsoTest, ServerVaultFactsDecideTheState) {
  // hasVault decides alone. Here it is false while a wrapped key is present, and the answer is
  // still needs_setup.
  server.script("POST", "/api/v1/auth/sso/exchange",
                FakeAnswer::json(200, {{"userId", "u"}, {"email", "E@x"}, {"accessToken", "a"}, {"refreshToken", "r"},
                                       {"hasVault", false}, {"wrappedVaultKey", "AAAA"}}));
  accounts.add(sso_account(true));
  EXPECT_EQ(sso_login(options())->dump(), R"({"state":"needs_setup","email":"E@x"})");
  // The reverse case: hasVault is true and the wrapped key is missing. The sign-on asks for
  // unlocking and keeps an empty wrapped key, beside the tokens from the exchange.
  server.script("POST", "/api/v1/auth/sso/exchange",
                FakeAnswer::json(200, {{"userId", "u"}, {"email", "E@x"}, {"accessToken", "a"}, {"refreshToken", "r"},
                                       {"hasVault", true},
                                       {"kdf", {{"algorithm", "argon2id"}, {"memoryKiB", 16384}, {"iterations", 2},
                                                {"parallelism", 1}, {"salt", "AAAAAAAAAAA="}}}}));
  EXPECT_EQ(sso_login(options())->dump(), R"({"state":"needs_unlock","email":"E@x"})");
  state.pending_sso->with_lock([](std::optional<PendingSso>& p) {
    ASSERT_TRUE(p && p->vault);
    EXPECT_TRUE(p->vault->wrapped_vault_key.empty());
    EXPECT_EQ(p->access_token.view(), "a");
    EXPECT_EQ(p->refresh_token.view(), "r");
  });
}

TEST_F(SsoTest, SignOutDuringAPendingSignOnEmptiesIt) {
  accounts.add(sso_account(true));
  ASSERT_TRUE(sso_login(options()));
  // No session exists yet, only the pending sign-on with its tokens, and signing out must drop
  // that as well.
  admin_logout(state);
  EXPECT_EQ(error_of(admin_sso_complete(state, "pw")), "no single sign-on session is in progress");
}

// Another user's process that finds the port and hands in a code first, one
// the server gave it for its own account or any other, is never heard: the
// browser's own callback after it signs the typed account in.
TEST_F(SsoTest, AnotherUsersCodeIsNeverTaken) {
  if (!PortCaller::can_be_other_user()) GTEST_SKIP() << "only root can start a process as another user";
  const auto admin = accounts.add(sso_account(true));
  FakeAccountOptions their_options = sso_account(false);
  their_options.email = "someone.else@example.com";
  accounts.add(their_options);
  // A code as the server hands it to whoever starts a sign-on.
  const auto code_for = [&](const std::string& email) {
    std::string location;
    // The code is read from the redirect's Location, so the callback port named here serves only
    // to make the address complete. The 9 added below is the length of the text exchange= in front
    // of the code.
    fake::http_get(server.base_url() + "/api/v1/auth/sso/start?redirect=http%3A%2F%2F127.0.0.1%3A9%2Fcb&email=" + email,
                   &location);
    return location.substr(location.find("exchange=") + 9);
  };
  struct Row {
    const char* name;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"a code for their own account", code_for("someone.else@example.com")},
      {"a code for the administrator's account", code_for("sso.admin@example.com")},
      {"a made-up code", "code-made-up"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Makes sure that the server really issued a code; with an empty one the row would prove
    // nothing.
    ASSERT_TRUE(row.code.starts_with("code-")) << row.code;
    server.clear_requests();
    FakeBrowser own_browser;
    std::unique_ptr<PortCaller> theirs;
    SsoLoginOptions o = options();
    // The order matters: the other user's process is started on the callback port first, and the
    // browser follows only once that process is ready. Its code therefore comes in ahead of the
    // real one. A false return would end the sign-on as a browser that could not be opened.
    o.open_browser = [&, follow = own_browser.opener()](const std::string& url) {
      theirs = std::make_unique<PortCaller>(CallerUser::Other, callback_port(url), CallerMove::Send,
                                            "GET /cb?exchange=" + row.code + " HTTP/1.1\r\n\r\n");
      return theirs->ready() && follow(url);
    };
    const Answer started = sso_login(o);
    ASSERT_TRUE(started) << error_of(started);
    EXPECT_EQ(started->dump(), R"({"state":"needs_unlock","email":"Sso.Admin@Example.com"})");
    EXPECT_EQ(theirs->answer(), "") << "closed with no page";
    own_browser.wait();
    ASSERT_TRUE(own_browser.callback_page());
    EXPECT_NE(own_browser.callback_page()->body.find(kSignedInPage), std::string::npos);
    // The foreign code must not reach the server in any request body, and the single exchange is
    // the one for the browser's own code.
    for (const auto& request : server.requests()) EXPECT_EQ(request.body.find(row.code), std::string::npos);
    EXPECT_EQ(server.request_count("POST", "/api/v1/auth/sso/exchange"), 1u);

    // Completing with the administrator's password shows that the pending sign-on belongs to the
    // typed account. The sign-out after it clears the way for the next row.
    const Answer done = admin_sso_complete(state, admin.password);
    ASSERT_TRUE(done) << error_of(done);
    EXPECT_EQ((*done)["email"], "Sso.Admin@Example.com");
    admin_logout(state);
  }
}

// Where the kernel's socket table is refused, the sign-on ends at once with
// the cause, before the browser opens and with nothing pending; exits 0 then.
[[noreturn]] void sign_on_without_the_socket_table(SsoTest& test) {
  // Exit code 2 means that the filter could not be installed, and 1 that a check on the sign-on
  // failed, so the two can be told apart in the test's output.
  if (!zuvavir::testing::refuse_socket_table()) ::_exit(2);
  SsoLoginOptions o = test.options();
  bool opened = false;
  // The assignment is also the return value: the lambda records the call and reports a browser
  // that opened, so the sign-on would go on if it got this far.
  o.open_browser = [&opened](const std::string&) { return opened = true; };
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of(test.sso_login(o));
  // Five seconds is well short of the 20-second deadline in options(), so a sign-on that merely
  // waited until its deadline would fail here.
  const bool at_once = std::chrono::steady_clock::now() - start < 5s;
  std::fprintf(stderr, "%s\n", error.c_str());
  ::_exit(at_once && !opened && !test.pending() ? 0 : 1);
}

TEST_F(SsoTest, WithoutTheSocketTableTheSignOnEndsAtOnceNamingTheCause) {
  accounts.add(sso_account(true));
  // In this style the child runs the test binary afresh up to the statement below, instead of
  // continuing from a fork of a process that may already have threads. The refusal of the socket
  // table stays in that child, and the tests after it are not affected.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sign_on_without_the_socket_table(*this), ::testing::ExitedWithCode(0),
              "^single sign-on cannot work here: the kernel's socket table \\(NETLINK_SOCK_DIAG\\)");
}

// Silent connections of the user's own, queued ahead of the browser, hold the
// sign-on about a second each with the usual bound, not up to its deadline.
TEST_F(SsoTest, OwnSilentConnectionsHoldTheSignOnBriefly) {
  accounts.add(sso_account(true));
  constexpr auto deadline = 10s;
  SsoLoginOptions o = options(deadline);
  // Puts the default read timeout back in place of the fixture's 300 ms, because the bound that
  // users get is what is measured here.
  o.read_timeout = SsoLoginOptions{}.read_timeout;
  std::vector<std::unique_ptr<PortCaller>> silent;
  // Three silent connections are ready before the browser follows the address. At about a second
  // each they cost some 3 seconds of the 10-second deadline. They are kept in a vector outside the
  // lambda, so they stay open while the sign-on runs.
  o.open_browser = [&, follow = browser.opener()](const std::string& url) {
    for (int i = 0; i < 3; ++i) {
      silent.push_back(std::make_unique<PortCaller>(CallerUser::Own, callback_port(url), CallerMove::Silent));
      if (!silent.back()->ready()) return false;
    }
    return follow(url);
  };
  const auto start = std::chrono::steady_clock::now();
  const Answer started = sso_login(o);
  ASSERT_TRUE(started) << error_of(started);
  EXPECT_LT(std::chrono::steady_clock::now() - start, deadline) << "signed in before its deadline";
  // The silent connections end without having been sent a page.
  for (auto& connection : silent) EXPECT_EQ(connection->answer(), "");
}
