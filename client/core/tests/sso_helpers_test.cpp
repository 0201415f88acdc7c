#include "zuvavir/core/sso.hpp"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zuvavir::core {
namespace {

using namespace std::chrono_literals;

struct EncodeCase {
  std::string text;
  std::string encoded;
};

TEST(PercentEncode, Table) {
  const EncodeCase cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"a@b.org", "a%40b.org"},
      {"x+y", "x%2By"},
      {"http://127.0.0.1:5/cb", "http%3A%2F%2F127.0.0.1%3A5%2Fcb"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"%", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

TEST(DecodeQueryValue, Table) {
  const EncodeCase cases[] = {
      {"a+b", "a b"},
      {"a%2Bb", "a+b"},
      {"%41%62", "Ab"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%4g1", "%4g1"},
      {"%2", "%2"},
      {"", ""},
      {"code-123_~.", "code-123_~."},
      {"\xFF" "a", "\xEF\xBF\xBD" "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_query_value(c.text), c.encoded) << c.text;
}

const std::string kPageStart =
    "<!doctype html><meta charset=\"utf-8\"><title>Zuvavir</title><body style=\"font-family:system-ui;"
    "background:#0b1020;color:#e8edfa;display:grid;place-items:center;height:100vh;margin:0\">"
    "<p style=\"font-size:1.05rem\">";

TEST(HtmlAnswer, ExactBytes) {
  EXPECT_EQ(kPageStart.size() + 4, 215u);
  EXPECT_EQ(html_answer("Hi <b>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 221\r\n"
            "Connection: close\r\n\r\n" +
                kPageStart + "Hi <b></p>");
}

TEST(HtmlAnswer, ContentLengthCountsBytes) {
  const std::pair<std::string, int> cases[] = {
      {"Waiting for sign-in\xE2\x80\xA6", 237},
      {"Sign-in failed. You can close this window.", 257},
      {"Signed in. You can close this window and return to Zuvavir.", 274},
  };
  for (const auto& [message, length] : cases) {
    std::string answer = html_answer(message);
    EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(length) + "\r\n"), std::string::npos) << message;
    EXPECT_EQ(answer.size() - (answer.find("\r\n\r\n") + 4), static_cast<std::size_t>(length));
  }
}

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_peer() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  std::string read_all_from_peer() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds_[1], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }
  void send_from_peer(std::string_view bytes) {
    ASSERT_EQ(::send(fds_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  int ours() const { return fds_[0]; }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketPair, WriteHtmlAnswerSendsEveryByteAndLeavesTheSocketOpen) {
  write_html_answer(ours(), "Signed in. You can close this window and return to Zuvavir.");
  EXPECT_NE(::fcntl(ours(), F_GETFD), -1);
  ::shutdown(ours(), SHUT_WR);
  EXPECT_EQ(read_all_from_peer(), html_answer("Signed in. You can close this window and return to Zuvavir."));
}

TEST_F(SocketPair, WriteToAClosedPeerRaisesNoSignal) {
  // With the default action a SIGPIPE would end this test program.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  close_peer();
  write_html_answer(ours(), "Waiting for sign-in\xE2\x80\xA6");
  write_html_answer(ours(), "Waiting for sign-in\xE2\x80\xA6");
  std::signal(SIGPIPE, previous);
  SUCCEED();
}

TEST_F(SocketPair, CallbackConnectionReadsOnlyTheRequestLine) {
  auto connection = CallbackConnection::open(ours());
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_NE(connection->fd(), ours());
  EXPECT_TRUE(::fcntl(connection->fd(), F_GETFD) & FD_CLOEXEC);
  send_from_peer("GET /cb?exchange=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto line = connection->read_request_line(5s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->view(), "GET /cb?exchange=abc HTTP/1.1\r\n");
}

TEST_F(SocketPair, CallbackConnectionLineSplitAcrossWritesAndEndOfStream) {
  auto connection = CallbackConnection::open(ours());
  ASSERT_TRUE(connection);
  std::thread writer([this] {
    send_from_peer("GET /c");
    std::this_thread::sleep_for(20ms);
    send_from_peer("b HTTP/1.1");
    close_peer();
  });
  auto line = connection->read_request_line(5s);
  writer.join();
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->view(), "GET /cb HTTP/1.1");
}

TEST_F(SocketPair, CallbackConnectionEmptyStreamGivesEmptyLine) {
  auto connection = CallbackConnection::open(ours());
  ASSERT_TRUE(connection);
  close_peer();
  auto line = connection->read_request_line(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->view(), "");
}

TEST_F(SocketPair, CallbackConnectionCapsTheLineAtTheBuffer) {
  auto connection = CallbackConnection::open(ours());
  ASSERT_TRUE(connection);
  std::string long_line = "GET /" + std::string(kCallbackBufferSize + 100, 'a') + " HTTP/1.1\r\n";
  std::thread writer([&] { ::send(fds_[1], long_line.data(), long_line.size(), MSG_NOSIGNAL); });
  auto line = connection->read_request_line(5s);
  writer.join();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->view(), long_line.substr(0, kCallbackBufferSize));
}

TEST_F(SocketPair, CallbackConnectionTimesOutOnASilentPeer) {
  auto connection = CallbackConnection::open(ours());
  ASSERT_TRUE(connection);
  send_from_peer("GET /cb");
  auto line = connection->read_request_line(50ms);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), os_error_text(EAGAIN));
  EXPECT_NE(line.error().find(" (os error 11)"), std::string::npos);
}

TEST_F(SocketPair, CallbackConnectionClosesItsOwnHandleOnly) {
  int reader = -1;
  {
    auto connection = CallbackConnection::open(ours());
    ASSERT_TRUE(connection);
    reader = connection->fd();
    CallbackConnection moved = std::move(*connection);
    EXPECT_EQ(moved.fd(), reader);
  }
  EXPECT_EQ(::fcntl(reader, F_GETFD), -1);
  EXPECT_NE(::fcntl(ours(), F_GETFD), -1);
}

TEST(CallbackConnection, BadDescriptorGivesTheSystemText) {
  auto connection = CallbackConnection::open(-1);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace zuvavir::core
