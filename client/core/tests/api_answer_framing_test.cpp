// Where an answer's body begins and ends: never after a switch of protocols
// nobody asked for, and only by a declared length the client can read.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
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

// libcurl reads a length too large for it as no length at all (the body then
// ends with the connection, and a cut one passes for whole), and "3abc" or
// "3, 4" as 3. A length is digits, the same wherever the head gives it, read
// once its folded lines are joined; interim heads and trailers frame nothing.
TEST(ApiAnswerFraming, OnlyALengthThatCanBeReadFramesTheBody) {
  const std::string refused = "refused";
  const std::string undecodable = "server error: error decoding response body";
  auto with_lines = [](std::string_view lines) { return "HTTP/1.1 200 OK\r\n" + std::string(lines) + "\r\n[1]"; };
  struct Case {
    const char* name;
    std::string answer;   // the connection closes after it
    std::string outcome;  // `refused`, another error's text, or the JSON read
  };
  const std::vector<Case> cases = {
      {"2^63", with_lines("Content-Length: 9223372036854775808\r\n"), refused},
      {"2^64", with_lines("Content-Length: 18446744073709551616\r\n"), refused},
      {"23 digits", with_lines("Content-Length: 99999999999999999999999\r\n"), refused},
      {"negative", with_lines("Content-Length: -1\r\n"), refused},
      {"letters", with_lines("Content-Length: abc\r\n"), refused},
      {"digits, then letters", with_lines("Content-Length: 3abc\r\n"), refused},
      {"a plus sign", with_lines("Content-Length: +3\r\n"), refused},
      {"a list that differs", with_lines("Content-Length: 3, 4\r\n"), refused},
      {"two numbers apart", with_lines("Content-Length: 3 3\r\n"), refused},
      {"an empty value", with_lines("Content-Length: \r\n"), refused},
      {"an empty list element", with_lines("Content-Length: 3,\r\n"), refused},
      {"two lines that differ", with_lines("Content-Length: 3\r\nContent-Length: 4\r\n"), refused},
      {"lower-case name", with_lines("content-length: 3x\r\n"), refused},
      {"beside chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9223372036854775808\r\n\r\n"
       "3\r\n[1]\r\n0\r\n\r\n",
       refused},
      {"two lines that agree", with_lines("Content-Length: 3\r\nContent-Length: 3\r\n"), "[1]"},
      {"a list that agrees", with_lines("Content-Length: 3, 3,3\r\n"), "[1]"},
      {"white space around", with_lines("Content-Length: \t 3 \t\r\n"), "[1]"},
      {"leading zeros", with_lines("Content-Length: 0003\r\n"), "[1]"},
      {"none: the close ends the body", with_lines(""), "[1]"},
      {"longer than the body", with_lines("Content-Length: 10\r\n"), undecodable},
      {"2^63 - 1", with_lines("Content-Length: 9223372036854775807\r\n"), undecodable},
      {"in an interim head", "HTTP/1.1 100 Continue\r\nContent-Length: x\r\n\r\n" + with_lines("Content-Length: 3\r\n"),
       "[1]"},
      {"in the trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n[1]\r\n0\r\nContent-Length: x\r\n\r\n", "[1]"},
      // A line that begins with white space continues the field before it;
      // libcurl frames by the field's first line alone.
      {"a fold that adds a number", with_lines("Content-Length: 3\r\n 7\r\n"), refused},
      {"a fold after a tab", with_lines("Content-Length: 3\r\n\t7\r\n"), refused},
      {"a fold between two lines", with_lines("Content-Length: 3\r\n x\r\nContent-Length: 3\r\n"), refused},
      {"a fold of white space only", with_lines("Content-Length: 3\r\n \t\r\n"), "[1]"},
      {"a fold that ends a list", with_lines("Content-Length: 3,\r\n 3\r\n"), "[1]"},
      {"a fold of another field", with_lines("X-Note: a\r\n Content-Length: x\r\nContent-Length: 3\r\n"), "[1]"},
      {"a space before the colon", with_lines("Content-Length : 3\r\n"), refused},
      {"a tab before the colon", with_lines("content-length\t: 3\r\n"), refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const RawRequest&, RawReply& reply) {
      reply.write(c.answer);
      reply.close();
    });
    ApiClient client(server.base_url());
    client.set_timeouts_for_testing(5000ms, 5000ms);
    auto got = client.get_json("/admin/users");
    EXPECT_EQ(got ? got->dump() : api_error_text(got.error()), c.outcome == refused ? refused_text(server) : c.outcome);
  }
}

}  // namespace
