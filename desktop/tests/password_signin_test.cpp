/*
 * Signs in with an e-mail address and master password against a fake server and checks the answer,
 * the requests sent and the state left behind. A test adds an account to `accounts`, may then
 * alter that account or script a server answer, and calls admin_login, directly or through the
 * login helper. It then reads the server's request log, the session held in `state` and the
 * address file in `home`. Those are shared by the sign-ins within one test, so the order of the
 * steps matters where a test signs in more than once.
 */
#include <fstream>
#include <functional>
#include <iterator>

#include "signin_fixture.hpp"

using namespace zuvavir::desktop;
using FakeAnswer = zuvavir::testing::Answer;
using zuvavir::testing::FakeAccountOptions;
namespace fake = zuvavir::testing;

namespace {

// A file that is missing or cannot be opened gives an empty string rather than a failure, so a
// comparison with the expected text is what reports it. Binary mode keeps the bytes as they are on
// disk.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Which of the two texts comes back also shows which check ran first: 4294967295 KiB with one pass
// is above one limit and below another, and is answered with this one.
const std::string kCostsRefused = "the server asks for key-derivation costs above this console's limits";
const std::string kCostsTooLow = "the server asks for key-derivation costs below this console's limits";

// The costs are full 32-bit numbers so that a case can name 4294967295, and the salt is taken as
// text, not bytes, so that a case can give one that is badly encoded or too short.
nlohmann::json kdf(std::uint32_t memory, std::uint32_t iterations, std::uint32_t parallelism, std::string salt) {
  return {{"algorithm", "scrypt"},  // never looked at
          {"memoryKiB", memory}, {"iterations", iterations}, {"parallelism", parallelism}, {"salt", salt}};
}

}  // namespace

// The address is stored with capitals and typed without. The requests must carry it as typed,
// while the answer and the status show it as the account has it.
TEST_F(SigninTest, PasswordSigninOpensEverythingAndStoresTheSession) {
  FakeAccountOptions options;
  options.email = "Admin@Example.com";
  options.shared_folders = 3;
  const auto account = accounts.add(options);
  // The second of the three folders gets a key that cannot be decoded. Sign-in must still succeed
  // and leave that folder out, which is why two folder keys are expected below, those of folders 0
  // and 2.
  accounts.update(account.email, [](fake::FakeAccount& a) { a.folders[1].wrapped_folder_key = "not base64!"; });

  const Answer answer = admin_login(state, server_url() + "/", "admin@example.com", account.password);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Compared as text, not as parsed JSON, so the order of the members is checked along with their
  // values.
  const std::string expected = R"({"signedIn":true,"userId":")" + account.user_id +
                               R"(","email":"Admin@Example.com","serverUrl":")" + canonical() +
                               R"(","tenantId":"tenant-root","role":"owner"})";
  EXPECT_EQ(answer->dump(), expected);
  EXPECT_EQ(admin_status(state).dump(), expected);
  // The address was typed with a trailing slash; the file must hold the canonical form and nothing
  // else, not even a line end.
  EXPECT_EQ(file_text(home.file()), canonical());

  // Only the authentication subkey reached the server; no bearer before login.
  auto requests = server.requests();
  // An ASSERT, because the lines below index the first three requests and would read past the end
  // of a shorter log.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/v1/auth/prelogin");
  EXPECT_EQ(requests[0].body, R"({"email":"admin@example.com"})");
  EXPECT_EQ(requests[1].body, R"({"authKey":")" + fake::b64(account.auth_key) + R"(","email":"admin@example.com"})");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[1].has_header("Authorization"));
  EXPECT_EQ(requests[2].path, "/api/v1/me");
  EXPECT_FALSE(requests[2].has_header("X-Zuvavir-Tenant"));
  // The account already has a key pair, so none may be made and uploaded in its place.
  EXPECT_EQ(server.request_count("POST", "/api/v1/me/keys"), 0u);

  // A failed ASSERT in here leaves the lambda, not the test.
  state.session->with_lock([&](std::optional<Session>& session) {
    ASSERT_TRUE(session);
    EXPECT_EQ(fake::Bytes(session->private_key.data(), session->private_key.data() + session->private_key.size()),
              account.private_key);
    // Looked up again because `account` is a copy taken before the sign-in, while the fake's own
    // record is the one to compare with afterwards.
    EXPECT_EQ(session->refresh_token.view(), accounts.find(account.email)->refresh_token);
    // The client stays without a tenant although the answer names tenant-root, in line with the
    // missing tenant header above.
    EXPECT_TRUE(session->client->tenant().empty());
    ASSERT_EQ(session->folder_keys.size(), 2u);
    for (const std::size_t i : {0u, 2u}) {
      const auto& sealed = session->folder_keys.at(account.folders[i].id);
      EXPECT_EQ(sealed.size(), 80u);  // still sealed
      EXPECT_EQ(fake::fake_open_sealed(account.public_key, account.private_key, sealed), account.folders[i].folder_key);
    }
  });
}

TEST_F(SigninTest, AccountWithoutKeyPairGetsOneMadeAndUploaded) {
  FakeAccountOptions options;
  options.has_key_pair = false;
  options.tenant_id.reset();
  options.role.reset();
  const auto account = accounts.add(options);
  // Puts a random public key on the record of an account that has no pair. The upload is checked
  // against the key computed from the new private key, so sending this one back would fail.
  accounts.update(account.email, [](fake::FakeAccount& a) { a.public_key_b64 = fake::b64(fake::fake_random(32)); });

  const Answer answer = login(account);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // A tenant or role that the account lacks is answered as an empty string, not as null or a
  // missing member.
  EXPECT_EQ((*answer)["tenantId"], "");
  EXPECT_EQ((*answer)["role"], "");

  // A copy of the log, held in a local so that the iterator found in it stays valid.
  const auto keys = server.requests();
  const auto upload = std::find_if(keys.begin(), keys.end(), [](const auto& r) { return r.path == "/api/v1/me/keys"; });
  ASSERT_NE(upload, keys.end());
  const nlohmann::json body = upload->json();
  // Offset 2 is right after the opening brace and quote, so this member comes first, ahead of
  // publicKey.
  EXPECT_EQ(upload->body.find("encPrivateKey"), 2u) << "keys in ascending order";
  const fake::Bytes wrapped = fake::unb64(body["encPrivateKey"]);
  EXPECT_EQ(wrapped.size(), 72u);
  // Opening the upload with the account's vault key ties three things together: the uploaded
  // public key must belong to this private key, and the session must hold the same private key.
  const auto opened = fake::fake_unwrap(account.vault_key, "zuvavir/private-key", wrapped);
  ASSERT_TRUE(opened);
  EXPECT_EQ(fake::unb64(body["publicKey"]), fake::fake_public_key(*opened));
  EXPECT_TRUE(upload->header("Authorization").value_or("").starts_with("Bearer at-"));
  state.session->with_lock([&](std::optional<Session>& session) {
    ASSERT_TRUE(session);
    EXPECT_EQ(fake::Bytes(session->private_key.data(), session->private_key.data() + 32), *opened);
  });
}

// Each row changes the server or the input and names the text the call answers.
TEST_F(SigninTest, PasswordSigninFailureTexts) {
  struct Case {
    const char* name;
    // Runs after the row's account is added and before the sign-in, so it can change the account
    // or script an answer.
    std::function<void(SigninTest&, const fake::FakeAccount&)> arrange;
    // The whole error text, or just its beginning when it ends with a colon and a space, as for
    // network errors, whose remainder is not compared.
    std::string expected;
    // Whether the login request went out. It separates failures over the pre-login answer, where
    // nothing derived from the password may be sent, from later ones.
    bool login_sent;
  };
  const std::string prelogin = "/api/v1/auth/prelogin";
  const auto salt16 = fake::b64(fake::fake_random(16));
  const std::vector<Case> cases = {
      {"pre-login 401", [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(401, {})); },
       "unauthorized", false},
      {"pre-login 429", [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(429, {})); },
       "rate limited, try again shortly", false},
      {"pre-login garbage", [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::text(200, "<html>")); },
       "server error: error decoding response body", false},
      {"pre-login dropped", [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::dropped()); },
       "network error: ", false},
      {"salt without padding",
       [&](SigninTest& t, auto&) {
         // The costs are the ones that other rows vary one at a time, so the salt is the sole
         // reason for the refusal.
         t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(16384, 2, 1, "AAAAAAAAAAAAAAAAAAAAAA")}}));
       },
       "server error: bad salt encoding", false},
      {"parallelism 0",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(16384, 2, 0, salt16)}})); },
       "key derivation failed", false},
      // Costs a hostile pre-login answer could name: refused before any derivation.
      {"iterations 0",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(16384, 0, 1, salt16)}})); },
       kCostsTooLow, false},
      {"memory below 8 x lanes",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(31, 2, 4, salt16)}})); },
       kCostsTooLow, false},
      {"memory above 1 GiB",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(1048577, 2, 1, salt16)}})); },
       kCostsRefused, false},
      {"memory 4 TiB and one pass: the caps come first",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(4294967295u, 1, 1, salt16)}})); },
       kCostsRefused, false},
      {"iterations 17",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(16384, 17, 1, salt16)}})); },
       kCostsRefused, false},
      {"iterations 2^32 - 1",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(16384, 4294967295u, 1, salt16)}})); },
       kCostsRefused, false},
      {"parallelism 65",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(16384, 2, 65, salt16)}})); },
       kCostsRefused, false},
      {"parallelism 4096",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(65536, 2, 4096, salt16)}})); },
       kCostsRefused, false},
      // Memory at the cap passes it; the floor refuses one pass without
      // deriving the gigabyte.
      {"memory at the limit",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(1048576, 1, 1, salt16)}})); },
       kCostsTooLow, false},
      {"salt of 4 bytes",
       [&](SigninTest& t, auto&) { t.server.script("POST", prelogin, FakeAnswer::json(200, {{"kdf", kdf(16384, 2, 1, "AAAAAA==")}})); },
       "key derivation failed", false},
      {"wrong password", [](SigninTest&, auto&) {}, "invalid email or master password", true},
      {"login 500", [](SigninTest& t, auto&) { t.server.script("POST", "/api/v1/auth/login", FakeAnswer::text(500, "boom")); },
       "server error: HTTP 500: boom", true},
      {"vault key not base64",
       [](SigninTest& t, const fake::FakeAccount& a) {
         // The expected text gives the byte and its place: '!' is 33 and stands at offset 0.
         t.accounts.update(a.email, [](fake::FakeAccount& x) { x.wrapped_vault_key = "!AAA"; });
       },
       "invalid symbol 33 at offset 0", true},
      {"vault key under another key",
       [](SigninTest& t, const fake::FakeAccount& a) {
         // The right vault key under the right label, wrapped with a random key. Login itself
         // succeeds, and the failure comes when the vault key is opened.
         t.accounts.update(a.email, [](fake::FakeAccount& x) {
           x.wrapped_vault_key = fake::b64(fake::fake_wrap(fake::fake_random(32), "zuvavir/vault-key", x.vault_key));
         });
       },
       "could not decrypt vault key (wrong password?)", true},
      {"not an administrator",
       [](SigninTest& t, const fake::FakeAccount& a) { t.accounts.update(a.email, [](fake::FakeAccount& x) { x.is_admin = false; }); },
       "this account is not a Zuvavir administrator", true},
      {"profile refused", [](SigninTest& t, auto&) { t.server.script("GET", "/api/v1/me", FakeAnswer::json(401, {})); },
       "unauthorized", true},
      {"sharing key under another key",
       [](SigninTest& t, const fake::FakeAccount& a) {
         t.accounts.update(a.email, [](fake::FakeAccount& x) {
           x.enc_private_key = fake::b64(fake::fake_wrap(fake::fake_random(32), "zuvavir/private-key", x.private_key));
         });
       },
       "stored sharing key could not be decrypted", true},
      {"sharing key of 31 bytes",
       [](SigninTest& t, const fake::FakeAccount& a) {
         // This one unwraps properly with the vault key but holds 31 bytes instead of 32, and gets
         // the same text as a key that does not unwrap.
         t.accounts.update(a.email, [](fake::FakeAccount& x) {
           x.enc_private_key = fake::b64(fake::fake_wrap(x.vault_key, "zuvavir/private-key", fake::fake_random(31)));
         });
       },
       "stored sharing key could not be decrypted", true},
      {"sharing key not base64",
       [](SigninTest& t, const fake::FakeAccount& a) {
         // '*' is 42 and stands at offset 2.
         t.accounts.update(a.email, [](fake::FakeAccount& x) { x.enc_private_key = "AA*A"; });
       },
       "invalid symbol 42 at offset 2", true},
      {"key upload refused",
       [](SigninTest& t, const fake::FakeAccount& a) {
         // With no stored private key the sign-in goes on to make and upload a pair, and it is
         // that upload the scripted 429 answers.
         t.accounts.update(a.email, [](fake::FakeAccount& x) { x.enc_private_key.clear(); });
         t.server.script("POST", "/api/v1/me/keys", FakeAnswer::json(429, {}));
       },
       "rate limited, try again shortly", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SigninTest& t = *this;
    // Without this, the login requests of earlier rows would be counted in this row's check of
    // login_sent.
    t.server.clear_requests();
    FakeAccountOptions options;
    options.email = std::string("user-") + std::to_string(&c - cases.data()) + "@example.com";
    const auto account = t.accounts.add(options);
    c.arrange(t, account);
    // The row is picked by its name: renamed in the table alone, it would sign in with the right
    // password and fail the test.
    const std::string password = std::string(c.name) == "wrong password" ? "wrong" : account.password;
    const Answer answer = admin_login(t.state, t.server_url(), account.email, password);
    // Ends the whole test at the first row that signs in, since error() may not be read from an
    // answer that holds a value.
    ASSERT_FALSE(answer.has_value());
    if (c.expected.ends_with(": ")) EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
    else EXPECT_EQ(answer.error(), c.expected);
    EXPECT_EQ(t.server.request_count("POST", "/api/v1/auth/login") > 0, c.login_sent);
    // A failure must leave neither a session nor an address file, even when it comes after a
    // successful login request.
    EXPECT_FALSE(t.session_email().has_value());
    EXPECT_FALSE(std::filesystem::exists(t.home.file()));
  }
}

// The highest iterations and lanes the console allows still sign in.
TEST_F(SigninTest, KeyDerivationCostsAtTheLimitsSignIn) {
  // 16 passes and 64 lanes are each one below the 17 and 65 refused in the table above. The two
  // limits are tried on separate accounts, so a failure shows which one moved.
  FakeAccountOptions many_passes;
  many_passes.email = "passes@example.com";
  many_passes.iterations = 16;
  FakeAccountOptions many_lanes;
  many_lanes.email = "lanes@example.com";
  many_lanes.parallelism = 64;
  for (const FakeAccountOptions& options : {many_passes, many_lanes}) {
    SCOPED_TRACE(options.email);
    const auto account = accounts.add(options);
    const Answer answer = login(account);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["email"], options.email);
  }
}

TEST_F(SigninTest, UnusableAddressesSendNothing) {
  // The address with a NUL is built with its length, 18 + 1 + 10 = 29 characters, because a plain
  // literal would end at the NUL and lose the ".localhost" part.
  for (const auto& [typed, text] : std::vector<std::pair<std::string, std::string>>{
           {"   ", "enter your server address, for example vault.example.com"},
           {"ftp://vault.example.com", "only http and https addresses are supported"},
           {"http://127.0.0.1:" + std::to_string(server.port()) + "@vault.corp.example",
            "a server address cannot contain a user name or password"},
           {"https://http://127.0.0.1:" + std::to_string(server.port()), "a server address can have only one scheme"},
           {std::string("vault.corp.example\0.localhost", 29), "a server address cannot contain control characters"},
           {"http://vault.corp.example", "plain http is allowed only for this computer (localhost); use https"}}) {
    EXPECT_EQ(error_of(admin_login(state, typed, "a@example.com", "pw")), text);
  }
  // Two of the addresses contain the fake server's own port, so reading them as the address of
  // this computer would show up here as a request.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SigninTest, ServerThatIsNotThereIsANetworkError) {
  std::uint16_t closed_port = 0;
  {
    // Takes a port and gives it up at the end of the block, so that the sign-in below meets a port
    // where the fake no longer listens. The number has to be copied out before that.
    fake::FakeVaultServer gone;
    closed_port = gone.port();
  }
  const Answer answer = admin_login(state, "http://127.0.0.1:" + std::to_string(closed_port), "a@example.com", "pw");
  EXPECT_TRUE(error_of(answer).starts_with("network error: ")) << error_of(answer);
}

TEST_F(SigninTest, FailedSigninKeepsTheEarlierSessionAndASecondReplacesIt) {
  FakeAccountOptions first_options;
  const auto first = accounts.add(first_options);
  FakeAccountOptions second_options;
  second_options.email = "second@example.com";
  second_options.tenant_id = "tenant-2";
  const auto second = accounts.add(second_options);
  ASSERT_TRUE(login(first).has_value());
  // Kept to show that the refused sign-in below changes nothing, neither the account nor the
  // address.
  const auto before = admin_status(state);

  EXPECT_EQ(error_of(admin_login(state, server_url(), second.email, "wrong")), "invalid email or master password");
  EXPECT_EQ(admin_status(state), before);

  // No sign-out comes first: a successful sign-in takes the place of the open session by itself.
  const Answer replaced = login(second);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ((*replaced)["email"], "second@example.com");
  EXPECT_EQ(admin_status(state), *replaced);

  EXPECT_EQ(admin_logout(state)["serverUrl"], canonical()) << "the file survives sign-out";
  EXPECT_FALSE(session_email().has_value());
}

TEST_F(SigninTest, PasswordSigninLeavesAPendingSingleSignOnAlone) {
  // Stored by hand, as if a single sign-on had been started and were still waiting to be finished.
  state.pending_sso->store(PendingSso{std::make_unique<zuvavir::core::ApiClient>(server.base_url()), "p@example.com",
                                      canonical(), zuvavir::core::SecretString::from_text("at"),
                                      zuvavir::core::SecretString::from_text("rt"), std::nullopt});
  const auto account = accounts.add({});
  ASSERT_TRUE(login(account).has_value());
  EXPECT_TRUE(state.pending_sso->with_lock([](std::optional<PendingSso>& p) { return p.has_value(); }));
  // Sign-out, unlike the password sign-in, drops the waiting single sign-on as well.
  admin_logout(state);
  EXPECT_FALSE(state.pending_sso->with_lock([](std::optional<PendingSso>& p) { return p.has_value(); }));
}
