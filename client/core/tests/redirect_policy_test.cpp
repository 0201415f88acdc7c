// Which redirects the client follows, decided per hop on the URLs as libcurl
// reads them. Over TLS nothing here can be driven end to end against the
// plain fake server, so the rule is checked on its own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../src/redirect_policy.hpp"

namespace zuvavir::core::detail {
namespace {

TEST(RedirectPolicy, NeverDowngradesAndKeepsPlainHttpOnThisMachine) {
  struct Case {
    std::string from;
    std::string location;
    std::optional<std::string> target;  // nullopt: refused
  };
  const std::string vault = "https://vault.example.com/api/v1/auth/login";
  const std::string local = "http://127.0.0.1:8080/api/v1/auth/login";
  const std::vector<Case> cases = {
      {vault, "http://vault.example.com/api/v1/auth/login", std::nullopt},
      {vault, "HTTP://vault.example.com/", std::nullopt},
      {vault, "http://localhost:8080/", std::nullopt},  // https is never left, not even for loopback
      {vault, "https://other.example/x", "https://other.example/x"},
      {vault, "HTTPS://Other.Example/x", "https://Other.Example/x"},
      {vault, "/elsewhere?q=1", "https://vault.example.com/elsewhere?q=1"},
      {vault, "//cdn.example/x", "https://cdn.example/x"},
      {vault, "ftp://vault.example.com/x", std::nullopt},
      {"https://localhost:8443/a", "http://localhost:8443/a", std::nullopt},
      {local, "http://localhost:9090/b", "http://localhost:9090/b"},
      {local, "/b", "http://127.0.0.1:8080/b"},
      {local, "http://[::1]:1/b", "http://[::1]:1/b"},
      {local, "http://127.1/b", "http://127.0.0.1/b"},
      {local, "http://x.localhost/b", "http://x.localhost/b"},
      {local, "https://vault.example.com/b", "https://vault.example.com/b"},
      {local, "http://vault.corp.example/b", std::nullopt},
      {local, "http://localhost:1@vault.corp.example/b", std::nullopt},
      {local, "http://127.0.0.2/b", std::nullopt},
      {local, "//vault.corp.example/b", std::nullopt},
      {local, "http://[::1", std::nullopt},
      {local, std::string("http://vault.corp.example\0.localhost/", 37), std::nullopt},
      // A plain http address of another machine cannot stay on plain http either.
      {"http://vault.corp.example/a", "/b", std::nullopt},
      {"http://vault.corp.example/a", "http://localhost/b", std::nullopt},
      {"http://vault.corp.example/a", "https://vault.corp.example/b", "https://vault.corp.example/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.location);
    EXPECT_EQ(redirect_target(c.from, c.location), c.target);
  }
}

}  // namespace
}  // namespace zuvavir::core::detail
