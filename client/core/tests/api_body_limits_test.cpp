// What a server's answer can cost the client: at most 32 MiB of body read,
// 256 KiB of heads and 256 KiB of trailers, and at most 1,000 characters of an
// error body or a URL in the error text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_vault_server.hpp"
#include "fake/raw_http_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

using namespace std::chrono_literals;
using zuvavir::core::ApiClient;
using zuvavir::testing::Answer;
using zuvavir::testing::FakeVaultServer;
using zuvavir::testing::raw_answer;
using zuvavir::testing::RawHttpServer;
using zuvavir::testing::RawReply;
using zuvavir::testing::RawRequest;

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
  // Far above what 32 MiB over loopback take, even beside a full test suite:
  // a read that waited for the end of an endless body would still end, and
  // fail differently.
  client.set_timeouts_for_testing(60s, 60s);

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
  client.set_timeouts_for_testing(60s, 60s);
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

// Heads and trailers that never end: libcurl would keep every line it is
// given. Each request ends with the error once 256 KiB have come; beyond that
// the server can write only what the sockets hold. The time-outs are far
// away, so only the limit can end the endless ones.
TEST(ApiBodyLimits, HeadsAndTrailersStopAt256KiB) {
  const std::string kilobyte(1000, 'h');
  auto endless = [&](std::string start, std::string line) {
    return [start = std::move(start), line = std::move(line)](RawReply& reply) {
      if (!reply.write(start)) return;
      while (reply.write(line)) {
      }
    };
  };
  struct Case {
    const char* name;
    std::function<void(RawReply&)> answer;
    std::string text;  // empty: the answer is read
  };
  const std::string too_large = "server error: response headers too large";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";
  std::string redirect_pad = "Location: /again\r\n";
  for (int i = 0; i < 30; ++i) redirect_pad += "X-Pad: " + kilobyte + "\r\n";
  std::string allowed_head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 200; ++i) allowed_head += "X-Pad: " + kilobyte + "\r\n";
  const std::vector<Case> cases = {
      {"endless trailers", endless(chunked, "X-Trailer: " + kilobyte + "\r\n"), too_large},
      {"endless trailers on an error answer",
       endless("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n",
               "X-Trailer: " + kilobyte + "\r\n"),
       too_large},
      {"endless head", endless("HTTP/1.1 200 OK\r\n", "X-Head: " + kilobyte + "\r\n"), too_large},
      {"endless interim heads", endless("", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"), too_large},
      {"endless padded interim heads", endless("", "HTTP/1.1 102 Processing\r\nX: " + kilobyte + "\r\n\r\n"),
       too_large},
      // Nine hops of 30 KB heads pass the limit before ten redirects do.
      {"heads of every hop", [&](RawReply& reply) { reply.write(raw_answer("HTTP/1.1 307 X", "", redirect_pad)); },
       too_large},
      {"200 KB of head", [&](RawReply& reply) { reply.write(allowed_head + "Content-Length: 2\r\n\r\n[]"); }, ""},
      {"trailers that end",
       [&](RawReply& reply) { reply.write(chunked + "X-Trailer: " + kilobyte + "\r\n\r\n"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> written{0};
    auto server = std::make_unique<RawHttpServer>([&](const RawRequest&, RawReply& reply) {
      c.answer(reply);
      written += reply.written();
    });
    ApiClient client(server->base_url());
    client.set_timeouts_for_testing(120s, 120s);
    auto got = client.get_json("/x");
    server.reset();  // ends whatever writer is still blocked on a full socket
    EXPECT_LT(written.load(), 32u * 1024 * 1024);
    if (c.text.empty()) {
      ASSERT_TRUE(got.has_value()) << api_error_text(got.error());
      EXPECT_EQ(*got, nlohmann::json::array());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(api_error_text(got.error()), c.text);
    }
  }
}

TEST(ApiBodyLimits, ErrorTextsCutALongUrlLikeABody) {
  const std::string path = "/" + std::string(90'000, 'A');
  RawHttpServer server([&](const RawRequest& request, RawReply& reply) {
    if (request.target() == path) {
      reply.write(raw_answer("HTTP/1.1 302 Found", "", "Location: http://vault.corp.example/\r\n"));
    } else {
      reply.write(raw_answer("HTTP/1.1 307 Temporary Redirect", "", "Location: " + path + "\r\n"));
    }
  });
  ApiClient client(server.base_url());
  auto got = client.get_json("/x");
  ASSERT_FALSE(got.has_value());
  const std::string url = server.base_url() + path;
  EXPECT_EQ(api_error_text(got.error()),
            "network error: error following redirect for url (" + url.substr(0, 1000) + "\xE2\x80\xA6)");
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests().back().target(), path);
}

}  // namespace
