// Network failures, time-outs, redirects and proxies, against real sockets on
// 127.0.0.1 with shortened time-outs.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "fake/fake_vault_server.hpp"
#include "zuvavir/core/api.hpp"

namespace zuvavir::core::detail {
bool add_builtin_roots(void* ssl_ctx);
}

namespace {

using namespace std::chrono_literals;
using zuvavir::core::ApiClient;
using zuvavir::core::ApiError;
using zuvavir::testing::Answer;
using zuvavir::testing::FakeVaultServer;

// A port on 127.0.0.1 that nobody listens on: bound, never listened, then closed.
std::string closed_port_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Sets the proxy variables for one test and clears them again afterwards.
class ProxyEnvironment {
 public:
  ProxyEnvironment() { clear(); }
  ~ProxyEnvironment() { clear(); }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static void clear() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"})
      ::unsetenv(name);
  }
};

std::string text_of(const ApiError& error) { return api_error_text(error); }

TEST(ApiNetwork, FailuresToGetAnAnswerAreNetworkErrors) {
  FakeVaultServer server;
  server.script("GET", "/api/v1/slow", Answer::text(200, "{}").with_delay(1500ms));
  server.script("GET", "/api/v1/dropped", Answer::dropped());
  struct Case {
    std::string name;
    std::string base;
    std::string path;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"closed port", closed_port_url(), "/admin/users", "error sending request"},
      {"no answer in time", server.base_url(), "/slow", "error sending request"},
      {"connection dropped", server.base_url(), "/dropped", "error sending request"},
      {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(server.port()), "/x", "error sending request"},
      {"URL that does not parse", "http://[::1", "/x", "builder error"},
      {"scheme that is not http", "ftp://127.0.0.1:1", "/x", "builder error"},
      // libcurl would read only up to the NUL and go there.
      {"NUL in the URL", server.base_url() + std::string("\0.localhost", 11), "/x", "builder error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiClient client(c.base);
    client.set_timeouts_for_testing(300ms, 300ms);
    auto got = client.get_json(c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ApiError::Kind::Network);
    EXPECT_EQ(text_of(got.error()), "network error: " + c.kind + " for url (" + c.base + "/api/v1" + c.path + ")");
  }
  EXPECT_EQ(server.request_count("GET", "/api/v1/x"), 0u);
}

TEST(ApiNetwork, TheBodyGetsATimeOutOfItsOwn) {
  FakeVaultServer server;
  ApiClient client(server.base_url());
  client.set_timeouts_for_testing(400ms, 400ms);

  // A head that comes late, but in time, is fine.
  server.script("GET", "/api/v1/late", Answer::text(200, "[1]").with_delay(150ms));
  EXPECT_TRUE(client.get_json("/late").has_value());

  // A body that never completes: a read answer fails as undecodable ...
  server.script("GET", "/api/v1/stalled", Answer::stalled(200, R"({"long":"body"})"));
  auto read = client.get_json("/stalled");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), ApiError::undecodable());

  // ... while a dropped answer is success at once, long before the time-out.
  server.script("PUT", "/api/v1/stalled", Answer::stalled(200, R"({"long":"body"})"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.put_json("/stalled", nlohmann::json::object()).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 350ms);

  // The client is still usable afterwards.
  server.script("GET", "/api/v1/after", Answer::text(200, "2"));
  auto after = client.get_json("/after");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, 2);
}

// A server that takes a request on a kept-alive connection and then drops it
// may have acted on it: the call fails instead of sending it a second time.
TEST(ApiNetwork, ARequestDroppedOnAReusedConnectionIsNotSentAgain) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, R"({"id":"x"})"); });
  using Outcome = std::expected<void, ApiError>;
  auto outcome = [](auto got) -> Outcome {
    if (!got) return std::unexpected(got.error());
    return {};
  };
  struct Case {
    std::string method;
    std::string path;
    std::function<Outcome(ApiClient&)> call;
  };
  const std::vector<Case> cases = {
      {"POST", "/admin/shared-folders",
       [&](ApiClient& c) { return outcome(c.create_shared_folder("f", std::vector<std::uint8_t>(80, 1))); }},
      {"PUT", "/admin/policies", [&](ApiClient& c) { return c.put_json("/admin/policies", {}); }},
      {"PATCH", "/admin/tenants/t", [&](ApiClient& c) { return c.update_tenant("t", "n", std::nullopt); }},
      {"DELETE", "/admin/groups/g", [&](ApiClient& c) { return c.delete_group("g"); }},
      {"GET", "/admin/users", [&](ApiClient& c) { return outcome(c.get_json("/admin/users")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ApiClient client(server.base_url());
    ASSERT_TRUE(client.get_json("/warm").has_value());  // opens the connection to reuse
    server.script(c.method, "/api/v1" + c.path, Answer::dropped());
    const std::size_t before = server.request_count(c.method, "/api/v1" + c.path);

    auto got = c.call(client);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(text_of(got.error()),
              "network error: error sending request for url (" + server.base_url() + "/api/v1" + c.path + ")");
    EXPECT_EQ(server.request_count(c.method, "/api/v1" + c.path), before + 1);

    // The client goes on, and reuses its connections again.
    EXPECT_TRUE(c.call(client).has_value());
    const std::size_t connections = server.connection_count();
    EXPECT_TRUE(c.call(client).has_value());
    EXPECT_EQ(server.connection_count(), connections);
  }
}

TEST(ApiNetwork, RedirectToAnotherPortDropsAuthorization) {
  FakeVaultServer origin;
  FakeVaultServer other;
  other.script("GET", "/landing", Answer::text(200, R"({"there":true})"));
  origin.script("GET", "/api/v1/moved", Answer::redirect(other.base_url() + "/landing"));
  origin.script("GET", "/api/v1/here", Answer::redirect("/api/v1/final", 307));
  origin.script("GET", "/api/v1/final", Answer::text(200, "[]"));

  ApiClient client(origin.base_url());
  client.set_token("secret-token");
  auto got = client.get_json("/moved");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["there"], true);
  auto landed = *other.last_request();
  EXPECT_EQ(landed.target, "/landing");
  EXPECT_FALSE(landed.has_header("Authorization"));

  // On the same host and port the header stays.
  ASSERT_TRUE(client.get_json("/here").has_value());
  EXPECT_EQ(origin.last_request()->target, "/api/v1/final");
  EXPECT_EQ(origin.last_request()->header("Authorization"), "Bearer secret-token");
}

// A proxy for every host but this machine's would receive whatever the
// client sent to another host over plain http.
TEST(ApiNetwork, PlainHttpRedirectsNeverLeaveThisMachine) {
  FakeVaultServer origin;
  FakeVaultServer other;
  FakeVaultServer proxy;
  proxy.handle("*", "", [](const auto&) { return Answer::text(200, R"({"proxied":true})"); });
  ProxyEnvironment environment;
  environment.set("http_proxy", proxy.base_url());
  environment.set("NO_PROXY", "127.0.0.1,localhost");

  const std::string elsewhere = "http://vault.corp.example:" + std::to_string(proxy.port()) + "/api/v1/auth/login";
  origin.script("POST", "/api/v1/auth/login", Answer::redirect(elsewhere, 307));
  const std::string next_hop = "http://localhost:" + std::to_string(other.port()) + "/next";
  origin.script("GET", "/api/v1/hop", Answer::redirect(next_hop));
  other.script("GET", "/next", Answer::redirect(elsewhere, 301));

  ApiClient client(origin.base_url());
  client.set_token("secret-token");
  // The login body with its authentication key goes nowhere else.
  auto login = client.login("admin@example.com", std::vector<std::uint8_t>(32, 7));
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(text_of(login.error()),
            "network error: error following redirect for url (" + origin.base_url() + "/api/v1/auth/login)");

  // From loopback to loopback is followed; the hop after that is judged again.
  auto hop = client.get_json("/hop");
  ASSERT_FALSE(hop.has_value());
  EXPECT_EQ(text_of(hop.error()), "network error: error following redirect for url (" + next_hop + ")");
  EXPECT_EQ(other.request_count("GET", "/next"), 1u);
  EXPECT_EQ(proxy.request_count(), 0u);

  // The client goes on.
  origin.script("GET", "/api/v1/after", Answer::text(200, "1"));
  EXPECT_TRUE(client.get_json("/after").has_value());
}

// libcurl resolves every name under "localhost" to this machine itself, which
// is what lets the address normaliser count such a name as loopback.
TEST(ApiNetwork, NamesUnderLocalhostReachThisMachine) {
  FakeVaultServer server;
  server.script("GET", "/api/v1/x", Answer::text(200, "true"));
  ApiClient client("http://vault.localhost:" + std::to_string(server.port()));
  auto got = client.get_json("/x");
  ASSERT_TRUE(got.has_value()) << text_of(got.error());
  EXPECT_EQ(server.last_request()->header("Host"), "vault.localhost:" + std::to_string(server.port()));
}

TEST(ApiNetwork, RedirectChainBeyondTenFails) {
  FakeVaultServer server;
  server.handle("GET", "/hop/", [](const zuvavir::testing::RecordedRequest& request) {
    const int hop = std::stoi(request.path.substr(5));
    return Answer::redirect("/hop/" + std::to_string(hop + 1));
  });
  server.script("GET", "/api/v1/start", Answer::redirect("/hop/1"));
  ApiClient client(server.base_url());
  auto got = client.get_json("/start");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ApiError::Kind::Network);
  EXPECT_TRUE(text_of(got.error()).starts_with("network error: error following redirect for url ("))
      << text_of(got.error());
  EXPECT_EQ(server.request_count(), 11u);

  // A redirect to a scheme other than http or https is not followed.
  server.script("GET", "/api/v1/ftp", Answer::redirect("ftp://127.0.0.1:1/file"));
  auto ftp = client.get_json("/ftp");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_TRUE(text_of(ftp.error()).starts_with("network error: error following redirect for url ("))
      << text_of(ftp.error());

  // Ten redirects are still followed.
  FakeVaultServer ten;
  for (int i = 1; i < 10; ++i) ten.script("GET", "/h" + std::to_string(i), Answer::redirect("/h" + std::to_string(i + 1)));
  ten.script("GET", "/h10", Answer::text(200, "true"));
  ten.script("GET", "/api/v1/ten", Answer::redirect("/h1"));
  ApiClient ten_client(ten.base_url());
  auto followed = ten_client.get_json("/ten");
  ASSERT_TRUE(followed.has_value()) << text_of(followed.error());
  EXPECT_EQ(*followed, true);
}

TEST(ApiNetwork, ProxyVariablesAreHonouredInEitherCase) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, R"({"direct":true})"); });
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    ProxyEnvironment environment;
    FakeVaultServer proxy;
    proxy.handle("*", "", [](const auto&) { return Answer::text(200, R"({"proxied":true})"); });
    environment.set(variable, proxy.base_url());
    ApiClient client(server.base_url());
    client.set_token("tk");
    auto got = client.get_json("/admin/users");
    ASSERT_TRUE(got.has_value()) << text_of(got.error());
    EXPECT_EQ((*got)["proxied"], true);
    ASSERT_EQ(proxy.request_count(), 1u);
    // An http target goes to the proxy in absolute form.
    EXPECT_EQ(proxy.last_request()->target, server.base_url() + "/api/v1/admin/users");
    EXPECT_EQ(proxy.last_request()->header("Authorization"), "Bearer tk");
  }
}

TEST(ApiNetwork, NoProxyAndAnHttpsOnlyProxyLeaveLoopbackDirect) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, R"({"direct":true})"); });
  FakeVaultServer proxy;
  proxy.handle("*", "", [](const auto&) { return Answer::text(200, R"({"proxied":true})"); });
  struct Case {
    const char* proxy_variable;
    const char* no_proxy_variable;
    const char* no_proxy_value;
  };
  const std::vector<Case> cases = {
      {"HTTP_PROXY", "NO_PROXY", "127.0.0.1"},
      {"http_proxy", "no_proxy", "localhost,127.0.0.1"},
      {"HTTP_PROXY", "NO_PROXY", "*"},
      {"HTTPS_PROXY", nullptr, nullptr},  // only for https targets
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy_variable);
    ProxyEnvironment environment;
    environment.set(c.proxy_variable, proxy.base_url());
    if (c.no_proxy_variable != nullptr) environment.set(c.no_proxy_variable, c.no_proxy_value);
    ApiClient client(server.base_url());
    auto got = client.get_json("/x");
    ASSERT_TRUE(got.has_value()) << text_of(got.error());
    EXPECT_EQ((*got)["direct"], true);
  }
  EXPECT_EQ(proxy.request_count(), 0u);
}

TEST(ApiNetwork, EveryBuiltInRootReachesTheTlsContext) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(zuvavir::core::detail::add_builtin_roots(context));
  // The distribution bundle holds well over a hundred public roots.
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context))), 100);
  SSL_CTX_free(context);
}

}  // namespace
