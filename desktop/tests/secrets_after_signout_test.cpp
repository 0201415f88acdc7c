// After sign-out no secret of the session is left anywhere in the headless
// driver's memory. The driver signs in to the fake vault with a master
// password, refreshes its tokens, issues a recovery code and a SCIM token,
// stores a single sign-on client secret and signs out; then it signs in again
// through the browser sign-on (a one-time code on its loopback listener, then
// the master password to unlock), signs out and answers twenty more calls.
// Then every writable mapping of the running process is read through
// /proc/<pid>/mem and searched for each secret it has held. Each case is one
// row of secret lengths (master passwords of 8 to 256 characters, tokens up to
// 2 KB), over plain http and over TLS, with the loader's lazy binding on.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "child_pipes.hpp"
#include "fake/demo_seed.hpp"
#include "fake/fake_browser.hpp"
#include "fake/fake_vault_server.hpp"
#include "fake/tls_front.hpp"
#include "memory/process_memory.hpp"
#include "temp_home.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using zuvavir::testing::Finding;
using zuvavir::testing::MemoryScan;
using zuvavir::testing::Secret;

std::string random_hex(std::size_t characters) {
  std::vector<unsigned char> random(characters / 2 + 1);
  randombytes_buf(random.data(), random.size());
  std::string hex(random.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  hex.resize(characters);
  return hex;
}

// The lengths of one case's secrets, in characters.
struct Lengths {
  std::size_t password, access_token, refresh_token, client_secret, sso_code;
};

enum class Transport { Http, Tls };

using Case = std::tuple<Lengths, Transport>;

// The fixture's Argon2id costs: the lowest the console accepts.
constexpr std::uint32_t kMemoryKib = 16384, kIterations = 2, kParallelism = 1;

class SecretsAfterSignOut : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    lengths = std::get<0>(GetParam());
    demo.accounts.set_issued_lengths({lengths.access_token, lengths.refresh_token, lengths.sso_code});
  }

  static zuvavir::testing::DemoOptions options() {
    zuvavir::testing::DemoOptions options;
    options.password = random_hex(std::get<0>(GetParam()).password);
    options.memory_kib = kMemoryKib;
    options.iterations = kIterations;
    options.parallelism = kParallelism;
    return options;
  }

  // The access and refresh tokens the server holds for the administrator now.
  void remember_tokens() {
    const auto account = demo.accounts.find(demo.sign_in.email);
    ASSERT_TRUE(account.has_value());
    ASSERT_EQ(account->access_token.size(), lengths.access_token);
    ASSERT_EQ(account->refresh_token.size(), lengths.refresh_token);
    secrets.push_back({"access token", account->access_token});
    secrets.push_back({"refresh token", account->refresh_token});
  }

  // The body member `key` of the last request to `path`.
  std::string last_sent(const std::string& path, const std::string& key) {
    const auto requests = server.requests();
    const auto found = std::ranges::find_if(requests.rbegin(), requests.rend(), [&](const auto& r) { return r.path == path; });
    return found == requests.rend() ? std::string() : found->json().value(key, std::string());
  }

  Lengths lengths{};
  TempHome home;
  zuvavir::testing::FakeVaultServer server;
  zuvavir::testing::DemoVault demo{server, options()};
  std::vector<Secret> secrets;
};

TEST_P(SecretsAfterSignOut, NoSecretOfTheSessionIsLeftInTheDriversMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks out of use and maps terabytes of shadow memory, so a "
                  "scan of the driver's memory says nothing about the product build";
#endif
  const bool tls = std::get<1>(GetParam()) == Transport::Tls;
  std::optional<zuvavir::testing::TlsFront> front;
  std::vector<std::string> arguments;
  if (tls) {
    const zuvavir::testing::TestCertificate certificate = zuvavir::testing::make_test_certificate();
    front.emplace(server.port(), certificate);
    const std::filesystem::path file = home.path() / "test-certificate.pem";
    std::ofstream(file) << certificate.certificate_pem;
    arguments = {"--trust-certificate-for-testing", file.string()};
  }
  const std::string server_url = tls ? front->base_url() : server.base_url();
  BrowserStandIn browser_stand_in(home.path());
  const std::string marker = "scan-marker-" + random_hex(32);
  DriverProcess driver(arguments, {"ZUVAVIR_SCAN_MARKER=" + marker, browser_stand_in.path_variable()});
  secrets.push_back({"master password", demo.sign_in.password});

  // Signed in with the master password.
  const json status = driver.value_of("admin_login", {{"serverUrl", server_url},
                                                       {"email", demo.sign_in.email},
                                                       {"masterPassword", demo.sign_in.password}});
  ASSERT_EQ(status.value("signedIn", false), true) << status;
  if (tls) {
    ASSERT_GT(front->sessions(), 0u);
  }
  remember_tokens();
  secrets.push_back({"authentication key", last_sent("/api/v1/auth/login", "authKey")});

  driver.value_of("list_tenants");
  // The server forgets the access token: the next call refreshes the pair.
  demo.accounts.update(demo.sign_in.email, [](zuvavir::testing::FakeAccount& account) { account.access_token = "revoked"; });
  const json users = driver.value_of("list_users");
  remember_tokens();
  ASSERT_EQ(server.request_count("POST", "/api/v1/auth/refresh"), 1u);

  std::string user_id;
  for (const json& user : users) {
    if (user.value("email", "") == "jonas.berg@demo.example") user_id = user.value("id", "");
  }
  ASSERT_FALSE(user_id.empty());
  const json code = driver.value_of("issue_recovery_code", {{"userId", user_id}});
  ASSERT_TRUE(code.is_string()) << code;
  secrets.push_back({"recovery code", code.get<std::string>()});
  std::string normalised = code.get<std::string>();
  std::erase(normalised, '-');
  secrets.push_back({"recovery code, normalised", normalised});

  const json scim = driver.value_of("create_scim_token", {{"name", "Sentinel sync"}});
  ASSERT_TRUE(scim.contains("token")) << scim;
  secrets.push_back({"SCIM token", scim["token"].get<std::string>()});
  driver.value_of("list_scim_tokens");
  driver.value_of("list_groups");

  const std::string client_secret = random_hex(lengths.client_secret);
  secrets.push_back({"client secret", client_secret});
  driver.value_of("set_sso_config", {{"config",
                                      {{"enabled", true},
                                       {"provider", "entra"},
                                       {"issuer", "https://login.example.com/tenant"},
                                       {"clientId", "console-" + random_hex(8)},
                                       {"clientSecret", client_secret}}}});
  ASSERT_EQ(last_sent("/api/v1/admin/sso-config", "clientSecret"), client_secret);
  EXPECT_EQ(driver.value_of("admin_logout").value("signedIn", true), false);

  // Signed in again through the browser sign-on; the test plays the browser,
  // reaching the start page on the fake server's plain port.
  const int sso = driver.send("admin_sso_login", {{"serverUrl", server_url}, {"email", demo.sign_in.email}});
  std::string start_address = browser_stand_in.next_address();
  ASSERT_TRUE(start_address.starts_with(server_url + "/")) << start_address;
  start_address.replace(0, server_url.size(), server.base_url());
  zuvavir::testing::FakeBrowser browser;
  ASSERT_TRUE(browser.opener()(start_address));
  const json pending = driver.answer_to(sso);
  ASSERT_EQ(pending.value("ok", false), true) << pending;
  ASSERT_EQ(pending["value"].value("state", ""), "needs_unlock") << pending;
  browser.wait();
  const std::string one_time_code = last_sent("/api/v1/auth/sso/exchange", "code");
  ASSERT_EQ(one_time_code.size(), lengths.sso_code);
  secrets.push_back({"single sign-on code", one_time_code});
  remember_tokens();
  const json unlocked = driver.value_of("admin_sso_complete", {{"masterPassword", demo.sign_in.password}});
  ASSERT_EQ(unlocked.value("signedIn", false), true) << unlocked;
  driver.value_of("list_users");
  EXPECT_EQ(driver.value_of("admin_logout").value("signedIn", true), false);

  const std::vector<std::string> afterwards = {"admin_status", "list_users", "keyed_folders", "list_tenants"};
  for (int i = 0; i < 20; ++i) driver.call(afterwards[static_cast<std::size_t>(i) % afterwards.size()]);

  for (const Secret& secret : secrets) ASSERT_FALSE(secret.text.empty()) << secret.name;
  MemoryScan scan(driver.pid());
  ASSERT_EQ(scan.error(), "");
  std::size_t bytes_read = 0;
  // The marker sits in the driver's environment: the scan does see its memory.
  ASSERT_FALSE(scan.find({{"marker", marker}}, bytes_read).empty()) << scan.error();
  const std::vector<Finding> findings = scan.find(secrets, bytes_read);
  ASSERT_EQ(scan.error(), "");
  EXPECT_GT(bytes_read, 0u);
  for (const Finding& finding : findings) {
    ADD_FAILURE() << finding.secret << ", bytes " << finding.from << " to " << finding.to << ", found at 0x" << std::hex
                  << finding.address << " in " << finding.mapping << ": " << finding.around;
  }
}

// Master passwords of 8 to 256 characters; tokens, client secrets and
// one-time codes of the lengths identity providers and vault servers issue,
// up to 2 KB (a signed access token with its claims).
const Lengths kLengths[] = {
    {8, 40, 40, 16, 24},       {16, 64, 43, 32, 32},      {31, 128, 64, 40, 43},
    {49, 256, 128, 40, 43},    {61, 512, 256, 64, 64},    {80, 900, 512, 40, 86},
    {120, 1200, 700, 64, 128}, {200, 1600, 1024, 96, 256}, {256, 2048, 2048, 128, 512},
};

INSTANTIATE_TEST_SUITE_P(Lengths, SecretsAfterSignOut,
                         ::testing::Combine(::testing::ValuesIn(kLengths),
                                            ::testing::Values(Transport::Http, Transport::Tls)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const Lengths& l = std::get<0>(info.param);
                           return "password_" + std::to_string(l.password) + "_token_" +
                                  std::to_string(l.access_token) + "_over_" +
                                  (std::get<1>(info.param) == Transport::Tls ? "tls" : "http");
                         });

}  // namespace
