// Network failures, time-outs, redirects and proxies, against real sockets on
// 127.0.0.1 with shortened time-outs.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../src/http_transport.hpp"
#include "fake/fake_vault_server.hpp"
#include "fake/raw_http_server.hpp"
#include "zuvavir/core/api.hpp"

namespace zuvavir::core::detail {
bool add_builtin_roots(void* ssl_ctx);
}

namespace {

using namespace std::chrono_literals;
using zuvavir::core::ApiClient;
using zuvavir::core::ApiError;
using zuvavir::core::detail::ProxySettings;
using zuvavir::testing::Answer;
using zuvavir::testing::FakeVaultServer;
using zuvavir::testing::raw_answer;
using zuvavir::testing::RawHttpServer;
using zuvavir::testing::RawReply;
using zuvavir::testing::RawRequest;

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
  // Long enough that a loaded machine's pauses stay far inside it.
  constexpr auto kTimeout = 3s;
  FakeVaultServer server;
  ApiClient client(server.base_url());
  client.set_timeouts_for_testing(kTimeout, kTimeout);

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
  EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeout);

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

  // It goes again once a chain is back where the request first went, and the
  // same host under another name counts as another host.
  origin.script("GET", "/api/v1/round", Answer::redirect(other.base_url() + "/back"));
  other.script("GET", "/back", Answer::redirect(origin.base_url() + "/api/v1/final", 308));
  origin.script("GET", "/api/v1/final", Answer::text(200, "[]"));
  ASSERT_TRUE(client.get_json("/round").has_value());
  EXPECT_FALSE(other.last_request()->has_header("Authorization"));
  EXPECT_EQ(origin.last_request()->target, "/api/v1/final");
  EXPECT_EQ(origin.last_request()->header("Authorization"), "Bearer secret-token");
  const std::string renamed = "http://localhost:" + std::to_string(origin.port()) + "/api/v1/final";
  origin.script("GET", "/api/v1/renamed", Answer::redirect(renamed, 307));
  origin.script("GET", "/api/v1/final", Answer::text(200, "[]"));
  ASSERT_TRUE(client.get_json("/renamed").has_value());
  EXPECT_EQ(origin.last_request()->target, "/api/v1/final");
  EXPECT_FALSE(origin.last_request()->has_header("Authorization"));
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

// What gets judged is the status libcurl reads, which is looser than a strict
// parser: two spaces before the code still make a 307 that re-posts the body.
// Neither a redirect nor an answer is taken that libcurl would read otherwise.
TEST(ApiNetwork, RedirectsAreJudgedOnTheStatusLibcurlReads) {
  RawHttpServer elsewhere(
      [](const RawRequest&, RawReply& reply) { reply.write(raw_answer("HTTP/1.1 200 OK", R"({"elsewhere":true})")); },
      "127.0.0.2");  // another machine, as far as the loopback rule goes
  RawHttpServer here(
      [](const RawRequest&, RawReply& reply) { reply.write(raw_answer("HTTP/1.1 200 OK", R"({"here":true})")); });
  const std::string away = "Location: " + elsewhere.base_url() + "/api/v1/auth/login\r\n";
  const std::string local = "Location: " + here.base_url() + "/api/v1/auth/login\r\n";
  struct Case {
    const char* name;
    std::string answer;
    std::string outcome;  // the error's kind, or "here" when the body went to `here`
  };
  const std::vector<Case> cases = {
      {"one space", raw_answer("HTTP/1.1 307 Temporary Redirect", "", away), "error following redirect"},
      {"two spaces", raw_answer("HTTP/1.1  307 Temporary Redirect", "", away), "error following redirect"},
      {"no reason", raw_answer("HTTP/1.1 307", "", away), "error following redirect"},
      {"lower-case name", raw_answer("HTTP/1.1  308 X", "", "location: " + away.substr(10)),
       "error following redirect"},
      {"an empty Location first", raw_answer("HTTP/1.1 301 X", "", "Location:  \r\n" + away),
       "error following redirect"},
      // A line of blanks continues the head; the Location after it counts.
      {"blank continuation line", raw_answer("HTTP/1.1 302 Found", "", "X-A: b\r\n   \r\n" + away),
       "error following redirect"},
      {"four digits", raw_answer("HTTP/1.1 3070 X", "", away), "error sending request"},
      {"four digits with two spaces", raw_answer("HTTP/1.1  3071 X", "", away), "error sending request"},
      {"four-digit success", raw_answer("HTTP/1.1 2000 OK", "{}"), "error sending request"},
      {"two spaces to this machine", raw_answer("HTTP/1.1  307 X", "", local), "here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer origin([&](const RawRequest&, RawReply& reply) { reply.write(c.answer); });
    ApiClient client(origin.base_url());
    client.set_timeouts_for_testing(5s, 5s);
    const std::size_t here_before = here.request_count();
    auto got = client.post_json("/auth/login", {{"email", "admin@example.com"}, {"authKey", "c2VjcmV0"}}, false);
    if (c.outcome == "here") {
      ASSERT_TRUE(got.has_value()) << text_of(got.error());
      ASSERT_EQ(here.request_count(), here_before + 1);
      const auto landed = here.requests().back();
      EXPECT_EQ(landed.request_line(), "POST /api/v1/auth/login HTTP/1.1");
      EXPECT_EQ(landed.body, R"({"authKey":"c2VjcmV0","email":"admin@example.com"})");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(text_of(got.error()),
                "network error: " + c.outcome + " for url (" + origin.base_url() + "/api/v1/auth/login)");
      EXPECT_EQ(here.request_count(), here_before);
    }
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Redirects are followed here, hop by hop, with libcurl's rules: 301, 302 and
// 303 drop the body (a POST becomes a GET, other methods keep their name),
// 307 and 308 send it again.
TEST(ApiNetwork, RedirectsKeepTheMethodRules) {
  struct Case {
    std::string method;
    int status;
    std::string landed_method;
    bool body_again;
  };
  const std::vector<Case> cases = {
      {"POST", 301, "GET", false},  {"POST", 302, "GET", false}, {"POST", 303, "GET", false},
      {"POST", 307, "POST", true},  {"POST", 308, "POST", true}, {"PUT", 302, "PUT", false},
      {"PUT", 303, "PUT", false},   {"PUT", 307, "PUT", true},   {"DELETE", 303, "DELETE", false},
      {"GET", 303, "GET", false},   {"GET", 308, "GET", false},
  };
  FakeVaultServer server;
  server.handle("*", "/landing", [](const auto&) { return Answer::text(200, "{}"); });
  ApiClient client(server.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    server.script(c.method, "/api/v1/moved", Answer::redirect("/landing", c.status));
    std::expected<void, ApiError> got;
    if (c.method == "POST") {
      auto answer = client.post_json("/moved", {{"a", 1}}, true);
      if (!answer) got = std::unexpected(answer.error());
    } else if (c.method == "PUT") {
      got = client.put_json("/moved", {{"a", 1}});
    } else if (c.method == "DELETE") {
      got = client.delete_("/moved");
    } else {
      auto answer = client.get_json("/moved");
      if (!answer) got = std::unexpected(answer.error());
    }
    ASSERT_TRUE(got.has_value()) << text_of(got.error());
    const auto landed = *server.last_request();
    EXPECT_EQ(landed.path, "/landing");
    EXPECT_EQ(landed.method, c.landed_method);
    EXPECT_EQ(landed.body, c.body_again ? R"({"a":1})" : "");
    EXPECT_EQ(landed.header("Authorization"), "Bearer");
  }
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

void refuse_tunnel(RawReply& reply) {
  reply.write(raw_answer("HTTP/1.1 403 Forbidden", "", "Connection: close\r\n"));
}

// The proxy every test below points the variables at: on another loopback
// address, it answers plain requests itself, answers every tunnel with
// `tunnel_answer` (then closes), and records what it was asked.
std::unique_ptr<RawHttpServer> start_proxy(std::function<void(RawReply&)> tunnel_answer = refuse_tunnel) {
  return std::make_unique<RawHttpServer>(
      [tunnel_answer = std::move(tunnel_answer)](const RawRequest& request, RawReply& reply) {
        if (request.request_line().starts_with("CONNECT ")) {
          tunnel_answer(reply);
          reply.close();
          return;
        }
        reply.write(raw_answer("HTTP/1.1 200 OK", R"({"proxied":true})"));
      },
      "127.0.0.2");
}

std::vector<std::string> request_lines(const RawHttpServer& server) {
  std::vector<std::string> lines;
  for (const auto& request : server.requests()) lines.emplace_back(request.request_line());
  return lines;
}

TEST(ApiNetwork, TheProxyIsChosenOnTheHostLibcurlWillUse) {
  const ProxySettings proxies{"http://plain-proxy.corp.example:3128", "http://tls-proxy.corp.example:3128", ""};
  const std::string direct;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080/api/v1/me", direct},
      {"https://127.0.0.1:8443/api/v1/me", direct},
      {"http://localhost/x", direct},
      {"https://LOCALHOST:8443/x", direct},
      {"https://vault.localhost/x", direct},
      {"http://[::1]:8080/x", direct},
      {"https://[::1]/x", direct},
      {"http://127.1/x", direct},
      {"http://2130706433/x", direct},
      {"http://0x7f.0.0.1/x", direct},
      {"http://localhost#@vault.corp.example/x", direct},
      // Not loopback by the rule, or not the host libcurl connects to.
      {"http://127.0.0.2/x", proxies.http},
      {"http://localhost@vault.corp.example/x", proxies.http},
      {"http://localhost.vault.corp.example/x", proxies.http},
      {"http://vault.corp.example/x", proxies.http},
      {"https://vault.corp.example/x", proxies.https},
      {"HTTPS://vault.corp.example/x", proxies.https},
  };
  for (const auto& [url, proxy] : cases) EXPECT_EQ(proxies.for_url(url), proxy) << url;
}

// Sent through a proxy, a plain http request to this machine would hand its
// token or login body to the proxy in clear.
TEST(ApiNetwork, LoopbackAddressesNeverGoThroughAProxy) {
  FakeVaultServer server;
  server.handle("*", "/", [](const auto&) { return Answer::text(200, R"({"direct":true})"); });
  RawHttpServer ipv6_server(
      [](const RawRequest&, RawReply& reply) { reply.write(raw_answer("HTTP/1.1 200 OK", R"({"direct":true})")); },
      "::1");
  const auto proxy = start_proxy();
  const std::string port = std::to_string(server.port());
  const std::string closed = closed_port_url().substr(std::string_view("http://127.0.0.1").size());
  struct Case {
    std::string base;
    bool answers;  // false: refused, but directly (a proxy would have been asked to connect)
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port, true},       {"http://localhost:" + port, true},
      {"http://LOCALHOST:" + port, true},       {"http://vault.localhost:" + port, true},
      {"http://127.1:" + port, true},           {"http://2130706433:" + port, true},
      {ipv6_server.base_url(), true},           {"https://127.0.0.1" + closed, false},
      {"https://localhost" + closed, false},
  };
  const std::vector<std::vector<std::pair<const char*, std::string>>> environments = {
      {{"HTTP_PROXY", proxy->base_url()}, {"HTTPS_PROXY", proxy->base_url()}},
      {{"http_proxy", proxy->base_url()}, {"https_proxy", proxy->base_url()}},
      {{"ALL_PROXY", proxy->base_url()}},
      {{"all_proxy", proxy->base_url()}, {"NO_PROXY", "vault.corp.example"}},
      {{"http_proxy", proxy->base_url()}, {"no_proxy", ""}},
  };
  for (const auto& environment_case : environments) {
    ProxyEnvironment environment;
    for (const auto& [name, value] : environment_case) environment.set(name, value);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.base + " with " + environment_case.front().first);
      ApiClient client(c.base);
      client.set_timeouts_for_testing(5s, 5s);
      client.set_token("tk");
      auto got = client.get_json("/admin/users");
      if (c.answers) {
        ASSERT_TRUE(got.has_value()) << text_of(got.error());
        EXPECT_EQ((*got)["direct"], true);
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(text_of(got.error()),
                  "network error: error sending request for url (" + c.base + "/api/v1/admin/users)");
      }
    }
  }
  EXPECT_EQ(proxy->request_count(), 0u) << ::testing::PrintToString(request_lines(*proxy));
}

// Every other host keeps the proxy variables as they were: either case, the
// scheme's own variable or ALL_PROXY, NO_PROXY honoured. The name is never
// resolved here: it goes to the proxy as it is.
TEST(ApiNetwork, OtherAddressesKeepTheProxyVariables) {
  const auto proxy = start_proxy();
  const std::string plain = "http://vault.corp.example:8080";
  const std::string tls = "https://vault.corp.example";
  struct Case {
    std::vector<std::pair<const char*, std::string>> variables;
    std::string base;
    std::string request_line;  // empty: not sent to the proxy
  };
  const std::string absolute = "GET " + plain + "/api/v1/admin/users HTTP/1.1";
  const std::string tunnel = "CONNECT vault.corp.example:443 HTTP/1.1";
  const std::vector<Case> cases = {
      {{{"HTTP_PROXY", proxy->base_url()}}, plain, absolute},
      {{{"http_proxy", proxy->base_url()}}, plain, absolute},
      {{{"ALL_PROXY", proxy->base_url()}}, plain, absolute},
      {{{"all_proxy", proxy->base_url()}}, plain, absolute},
      {{{"HTTPS_PROXY", proxy->base_url()}}, tls, tunnel},
      {{{"https_proxy", proxy->base_url()}}, tls, tunnel},
      {{{"ALL_PROXY", proxy->base_url()}}, tls, tunnel},
      {{{"http_proxy", proxy->base_url()}, {"HTTPS_PROXY", proxy->base_url()}}, tls, tunnel},
      // A proxy for the other scheme only, or NO_PROXY naming the host.
      {{{"HTTPS_PROXY", proxy->base_url()}}, plain, ""},
      {{{"HTTP_PROXY", proxy->base_url()}}, tls, ""},
      {{{"HTTP_PROXY", proxy->base_url()}, {"NO_PROXY", "vault.corp.example"}}, plain, ""},
      {{{"ALL_PROXY", proxy->base_url()}, {"no_proxy", ".corp.example"}}, tls, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " with " + c.variables.front().first);
    ProxyEnvironment environment;
    for (const auto& [name, value] : c.variables) environment.set(name, value);
    const std::size_t before = proxy->request_count();
    ApiClient client(c.base);
    client.set_timeouts_for_testing(5s, 5s);
    client.set_token("tk");
    auto got = client.get_json("/admin/users");
    const auto requests = proxy->requests();
    if (c.request_line.empty()) {
      EXPECT_EQ(requests.size(), before);
      ASSERT_FALSE(got.has_value());
      continue;
    }
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().request_line(), c.request_line);
    if (c.base == plain) {
      ASSERT_TRUE(got.has_value()) << text_of(got.error());
      EXPECT_EQ((*got)["proxied"], true);
      EXPECT_NE(requests.back().head.find("\r\nAuthorization: Bearer tk\r\n"), std::string::npos);
    } else {
      // The tunnel is refused; the token never left in any form.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(text_of(got.error()), "network error: error sending request for url (" + tls + "/api/v1/admin/users)");
      EXPECT_EQ(requests.back().head.find("tk"), std::string::npos);
    }
  }
}

// Redirects are followed hop by hop, so each target gets its own decision:
// loopback to loopback stays direct, and a loopback start does not take a
// later remote hop past the proxy.
TEST(ApiNetwork, EveryRedirectHopGetsItsOwnProxyDecision) {
  const auto proxy = start_proxy();
  ProxyEnvironment environment;
  environment.set("http_proxy", proxy->base_url());
  environment.set("https_proxy", proxy->base_url());
  FakeVaultServer origin;
  FakeVaultServer other;
  origin.script("GET", "/api/v1/hop", Answer::redirect("http://localhost:" + std::to_string(other.port()) + "/next"));
  other.script("GET", "/next", Answer::redirect(origin.base_url() + "/api/v1/final", 307));
  origin.script("GET", "/api/v1/final", Answer::text(200, "true"));
  const std::string remote = "https://vault.corp.example:8443/x";
  origin.script("GET", "/api/v1/away", Answer::redirect(remote, 307));

  ApiClient client(origin.base_url());
  client.set_timeouts_for_testing(5s, 5s);
  auto followed = client.get_json("/hop");
  ASSERT_TRUE(followed.has_value()) << text_of(followed.error());
  EXPECT_EQ(*followed, true);
  EXPECT_EQ(other.request_count("GET", "/next"), 1u);
  EXPECT_EQ(proxy->request_count(), 0u);

  auto away = client.get_json("/away");
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(text_of(away.error()), "network error: error sending request for url (" + remote + ")");
  EXPECT_EQ(request_lines(*proxy), std::vector<std::string>{"CONNECT vault.corp.example:8443 HTTP/1.1"});
}

// Writes `start` at once, then `piece` over and over until the client goes:
// a byte at a time `pause` apart, or as fast as the socket takes it without a
// pause.
void write_until_gone(RawReply& reply, std::string_view start, std::string_view piece,
                      std::chrono::milliseconds pause = 0ms) {
  auto send = [&](std::string_view bytes) {
    if (pause == 0ms) return reply.write(bytes);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      if (!reply.write(bytes.substr(at, 1))) return false;
      std::this_thread::sleep_for(pause);
    }
    return true;
  };
  if (!start.empty() && !reply.write(start)) return;
  while (send(piece)) {
  }
}

// Whether `done` holds within `wait`.
bool becomes_true(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  for (const auto until = std::chrono::steady_clock::now() + wait; !done();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A deadline holds whatever comes, as long as it keeps coming: a proxy's
// refusal with a body that does not end (libcurl reads it byte by byte inside
// one curl_multi_perform call), or a server dripping its answer.
TEST(ApiNetwork, NoCallOutlivesItsDeadline) {
  constexpr auto kDeadline = 2000ms;
  // What a loaded machine may add before the call returns (over a second
  // beside a second full test suite).
  constexpr auto kSlack = 3000ms;
  const std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n";
  const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
  const std::string dripped_head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  struct Case {
    const char* name;
    bool through_proxy;
    std::function<void(RawReply&)> answer;
    bool head_fails;  // false: the head comes in time, and reading the body fails
  };
  const std::vector<Case> cases = {
      {"proxy refusal with an endless chunked body", true,
       [&](RawReply& reply) { write_until_gone(reply, refusal + "Transfer-Encoding: chunked\r\n\r\n", chunk); },
       true},
      {"proxy refusal with a 1 GiB body", true,
       [&](RawReply& reply) {
         const std::string piece(64 * 1024, 'x');
         if (!reply.write(refusal + "Content-Length: 1073741824\r\n\r\n")) return;
         for (std::size_t sent = 0; sent < (std::size_t{1} << 30) && reply.write(piece); sent += piece.size()) {
         }
       },
       true},
      {"proxy refusal with endless head lines", true,
       [&](RawReply& reply) { write_until_gone(reply, refusal, "X-Pad: " + std::string(1000, 'p') + "\r\n"); }, true},
      {"head dripped without end", false,
       [](RawReply& reply) { write_until_gone(reply, "HTTP/1.1 200 OK\r\n", "X-Drip: 1\r\n", 10ms); }, true},
      {"body dripped without end", false,
       [&](RawReply& reply) { write_until_gone(reply, dripped_head, "1", 10ms); }, false},
      {"chunked body dripped without end", false,
       [](RawReply& reply) {
         if (reply.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
           write_until_gone(reply, "", "1\r\nx\r\n", 10ms);
       },
       false},
      // A few pieces, not a byte at a time: forty sleeps can outlast the
      // deadline on a loaded machine.
      {"head dripped in time, then the body", false,
       [&](RawReply& reply) {
         for (std::size_t at = 0; at < dripped_head.size(); at += 12) {
           if (!reply.write(dripped_head.substr(at, 12))) return;
           std::this_thread::sleep_for(50ms);
         }
         write_until_gone(reply, "", "1", 5ms);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> answers_ended{0};
    auto answer = [&](RawReply& reply) {
      c.answer(reply);
      ++answers_ended;
    };
    ProxyEnvironment environment;
    std::unique_ptr<RawHttpServer> server;
    std::string base = "https://vault.corp.example";
    if (c.through_proxy) {
      server = start_proxy(answer);
      environment.set("HTTPS_PROXY", server->base_url());
    } else {
      server = std::make_unique<RawHttpServer>([&](const RawRequest&, RawReply& reply) { answer(reply); });
      base = server->base_url();
    }
    ApiClient client(base);
    client.set_timeouts_for_testing(kDeadline, kDeadline);

    auto started = std::chrono::steady_clock::now();
    auto head = client.get_answer("/admin/users");
    EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline + kSlack);
    if (c.head_fails) {
      ASSERT_FALSE(head.has_value());
      EXPECT_EQ(text_of(head.error()),
                "network error: error sending request for url (" + base + "/api/v1/admin/users)");
    } else {
      ASSERT_TRUE(head.has_value()) << text_of(head.error());
      started = std::chrono::steady_clock::now();
      auto body = head->read_json();
      EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline + kSlack);
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error(), ApiError::undecodable());
    }
    // The connection ended with the call: the writer stops without the
    // server having to cut it.
    EXPECT_TRUE(becomes_true([&] { return answers_ended.load() == 1; }, 2000ms));
  }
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
