// What a server's answer body can cost the client: at most 32 MiB read, and
// at most 1,000 characters of an error body in the error text.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake/fake_vault_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

using namespace std::chrono_literals;
using zuvavir::core::ApiClient;
using zuvavir::testing::Answer;
using zuvavir::testing::FakeVaultServer;

constexpr std::size_t kLimit = 32u * 1024 * 1024;

// A JSON string of exactly `size` bytes, quotes included.
std::string json_string_of_size(std::size_t size) { return '"' + std::string(size - 2, 'x') + '"'; }

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ApiBodyLimits, NoBodyIsReadPast32MiB) {
  FakeVaultServer server;
  ApiClient client(server.base_url());
  // Far below 30 s, far above what 32 MiB over loopback take: a read that
  // waited for the end of an endless body would fail differently.
  client.set_timeouts_for_testing(10s, 10s);

  server.script("GET", "/api/v1/exact", Answer::text(200, json_string_of_size(kLimit)));
  auto exact = client.get_json("/exact");
  ASSERT_TRUE(exact.has_value()) << api_error_text(exact.error());
  EXPECT_EQ(exact->get_ref<const std::string&>().size(), kLimit - 2);

  server.script("GET", "/api/v1/over", Answer::text(200, json_string_of_size(kLimit + 1)));
  auto over = client.get_json("/over");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(api_error_text(over.error()), "server error: response body too large");

  server.script("GET", "/api/v1/endless", Answer::endless_chunks(200));
  auto endless = client.get_json("/endless");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(api_error_text(endless.error()), "server error: response body too large");

  // Records read through the same limit.
  server.script("POST", "/api/v1/auth/refresh", Answer::endless_chunks(200));
  auto refreshed = client.refresh("rt");
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(api_error_text(refreshed.error()), "server error: response body too large");

  server.script("GET", "/api/v1/after", Answer::text(200, "[]"));
  EXPECT_TRUE(client.get_json("/after").has_value());
}

TEST(ApiBodyLimits, ErrorTextsCarryAtMostTheFirstThousandCharacters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    Answer answer;
    std::string body_text;
  };
  const std::vector<Case> cases = {
      {"1,000 characters", Answer::text(500, std::string(1000, 'a')), std::string(1000, 'a')},
      {"1,001 characters", Answer::text(500, std::string(1001, 'a')), std::string(1000, 'a') + ellipsis},
      {"two-byte character last", Answer::text(500, std::string(999, 'a') + "\xC3\xA9z"),
       std::string(999, 'a') + "\xC3\xA9" + ellipsis},
      {"three-byte characters", Answer::text(500, repeated("\xE2\x82\xAC", 2000)),
       repeated("\xE2\x82\xAC", 1000) + ellipsis},
      {"four-byte characters", Answer::text(502, repeated("\xF0\x9F\x94\x91", 1500)),
       repeated("\xF0\x9F\x94\x91", 1000) + ellipsis},
      {"a bad byte counts once", Answer::text(500, std::string(998, 'a') + "\xFF" "bb"),
       std::string(998, 'a') + "\xEF\xBF\xBD" "b" + ellipsis},
      {"40 MiB", Answer::text(500, std::string(40u * 1024 * 1024, 'x')), std::string(1000, 'x') + ellipsis},
      {"endless", Answer::endless_chunks(503), "[" + repeated("1234,", 199) + "1234" + ellipsis},
  };
  FakeVaultServer server;
  ApiClient client(server.base_url());
  client.set_timeouts_for_testing(10s, 10s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string status = std::to_string(c.answer.status);
    server.script("GET", "/api/v1/x", c.answer);
    auto got = client.get_json("/x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(api_error_text(got.error()), "server error: HTTP " + status + ": " + c.body_text);
  }
  server.script("GET", "/api/v1/after", Answer::text(200, "[]"));
  EXPECT_TRUE(client.get_json("/after").has_value());
}

}  // namespace
