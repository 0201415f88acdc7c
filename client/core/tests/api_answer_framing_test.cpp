// Where an answer's body begins and ends: never after a switch of protocols
// nobody asked for, and only by a declared length the client can read.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "../src/http_transport.hpp"
#include "fake/raw_http_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

using namespace std::chrono_literals;
using zuvavir::core::ApiClient;
using zuvavir::core::detail::kMaxBodyBytes;
using zuvavir::testing::raw_answer;
using zuvavir::testing::RawHttpServer;
using zuvavir::testing::RawReply;
using zuvavir::testing::RawRequest;

std::string refused_text(const RawHttpServer& server) {
  return "network error: error sending request for url (" + server.base_url() + "/api/v1/admin/users)";
}

// libcurl would end the heads at a 101 and read all that follows as body, up
// to the body limit, or wait for a head that never comes.
TEST(ApiAnswerFraming, AnUnaskedSwitchOfProtocolsEndsTheCall) {
  constexpr auto kTimeout = 5000ms;
  const std::string switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  struct Case {
    const char* name;
    std::string start;
    bool endless;  // then bytes without end; otherwise the connection stays open, silent
  };
  const std::vector<Case> cases = {
      {"endless bytes after it", switching, true},
      {"after an interim head", "HTTP/1.1 100 Continue\r\n\r\n" + switching, true},
      {"without a reason or headers", "HTTP/1.1 101\r\n\r\n", true},
      {"a whole answer after it", switching + raw_answer("HTTP/1.1 200 OK", "[1]"), false},
  };
  const std::string piece(64 * 1024, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> written{0};
    auto server = std::make_unique<RawHttpServer>([&](const RawRequest&, RawReply& reply) {
      if (reply.write(c.start) && c.endless) {
        while (reply.write(piece)) {
        }
      }
      written += reply.written();
    });
    const std::string refused = refused_text(*server);
    ApiClient client(server->base_url());
    client.set_timeouts_for_testing(kTimeout, kTimeout);
    const auto started = std::chrono::steady_clock::now();
    auto got = client.get_json("/admin/users");
    const auto took = std::chrono::steady_clock::now() - started;
    server.reset();  // ends the writer
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(api_error_text(got.error()), refused);
    EXPECT_LT(took, kTimeout) << "ended by the time-out, not by the 101";
    EXPECT_LT(written.load(), kMaxBodyBytes / 4);
  }
}

}  // namespace
