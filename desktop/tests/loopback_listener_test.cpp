#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake/fake_browser.hpp"
#include "shell/browser_launch.hpp"
#include "shell/loopback_listener.hpp"

using namespace zuvavir::desktop;
using Kind = CallbackRequest::Kind;

TEST(CallbackRequest, ReadsTheTargetOfTheRequestLine) {
  struct Row {
    const char* line;
    Kind kind;
    const char* value;
  };
  const Row rows[] = {
      {"GET /cb?exchange=abc HTTP/1.1\r\n", Kind::Code, "abc"},
      {"GET /cb?exchange=one&exchange=two HTTP/1.1\r\n", Kind::Code, "two"},
      {"GET /cbx/y?exchange=a%2Bb+c HTTP/1.1\r\n", Kind::Code, "a+b c"},
      {"POST   /cb?x=1&exchange=z   HTTP/1.0", Kind::Code, "z"},
      {"GET\u00A0/cb?exchange=nbsp HTTP/1.1\r\n", Kind::Code, "nbsp"},
      {"GET /cb?exchange=abc\u2003HTTP/1.1\r\n", Kind::Code, "abc"},
      {"GET\u3000/favicon.ico\u3000/cb?exchange=abc", Kind::NotCallback, ""},
      {"GET /cb HTTP/1.1\r\n", Kind::MissingCode, ""},
      {"GET /cb?exchange= HTTP/1.1\r\n", Kind::MissingCode, ""},
      {"GET /cb?exchange HTTP/1.1\r\n", Kind::MissingCode, ""},
      {"GET /cb?EXCHANGE=abc HTTP/1.1\r\n", Kind::MissingCode, ""},
      {"GET /cb?exchange=abc&error=denied%20here HTTP/1.1\r\n", Kind::ProviderError, "denied here"},
      {"GET /cb?error= HTTP/1.1\r\n", Kind::ProviderError, ""},
      {"GET /favicon.ico HTTP/1.1\r\n", Kind::NotCallback, ""},
      {"GET /CB?exchange=abc HTTP/1.1\r\n", Kind::NotCallback, ""},
      {"\r\n", Kind::NotCallback, ""},
      {"GET", Kind::NotCallback, ""},
  };
  for (const Row& row : rows) {
    const CallbackRequest request = parse_callback_request(row.line);
    EXPECT_EQ(request.kind, row.kind) << row.line;
    EXPECT_EQ(request.value.view(), row.value) << row.line;
  }
}

TEST(SsoErrorText, NamesEachFailure) {
  EXPECT_EQ(sso_error_text(SsoError::listener("Address already in use (os error 98)")),
            "could not start local listener: Address already in use (os error 98)");
  EXPECT_EQ(sso_error_text(SsoError::cancelled()), "sign-in was cancelled or timed out");
  EXPECT_EQ(sso_error_text(SsoError::provider("x")), "the identity provider reported: x");
  EXPECT_EQ(sso_error_text(SsoError::missing_code()), "the browser callback did not include a sign-in code");
}

TEST(LoopbackListener, ListensOnLoopbackAndAnswersTheCallback) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  ASSERT_NE(listener->port(), 0);
  EXPECT_EQ(listener->redirect_address(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/cb");
  const std::uint16_t port = listener->port();
  auto browser = std::async(std::launch::async, [port] {
    return zuvavir::testing::raw_exchange(port, "GET /cb?exchange=c0de HTTP/1.1\r\nHost: x\r\n\r\n");
  });
  const auto code = listener->wait_for_code(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                            std::chrono::seconds(2));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->view(), "c0de");
  const std::string page = browser.get();
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find(std::string(kSignedInPage)), std::string::npos);
  // Closed once the wait is over.
  EXPECT_EQ(zuvavir::testing::raw_exchange(port, "GET /cb HTTP/1.1\r\n\r\n"), "");
}

TEST(LoopbackListener, NotValidUtf8IsAListenerError) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  auto browser = std::async(std::launch::async, [port] {
    return zuvavir::testing::raw_exchange(port, "GET /cb?exchange=\xFF HTTP/1.1\r\n");
  });
  const auto code = listener->wait_for_code(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                            std::chrono::seconds(2));
  ASSERT_FALSE(code);
  EXPECT_EQ(sso_error_text(code.error()), "could not start local listener: stream did not contain valid UTF-8");
  EXPECT_EQ(browser.get(), "") << "no page is written";
}

// A client that keeps a connection open without a full line cannot hold the
// wait much past its deadline.
TEST(LoopbackListener, SilentConnectionDoesNotOutlastTheDeadline) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  auto silent = std::async(std::launch::async, [port] { return zuvavir::testing::raw_exchange(port, "GET /cb?exch"); });
  const auto start = std::chrono::steady_clock::now();
  const auto code = listener->wait_for_code(start + std::chrono::milliseconds(300), std::chrono::seconds(60));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), SsoError::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  silent.get();
}

// Connections already queued when the deadline passes are still handled, in
// order: an icon request first does not hide the callback behind it.
TEST(LoopbackListener, CallbackWaitingBehindAnotherRequestIsTakenAfterTheDeadline) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  const auto connect_and_send = [port](const std::string& raw) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
    return fd;
  };
  const int icon = connect_and_send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  const int callback = connect_and_send("GET /cb?exchange=late HTTP/1.1\r\n\r\n");
  const auto code = listener->wait_for_code(std::chrono::steady_clock::now() - std::chrono::seconds(1),
                                            std::chrono::seconds(2));
  ::close(icon);
  ::close(callback);
  ASSERT_TRUE(code) << sso_error_text(code.error());
  EXPECT_EQ(code->view(), "late");
}

TEST(BrowserLaunch, ReportsWhetherTheChildStarted) {
  EXPECT_FALSE(spawn_detached("zuvavir-no-such-program", "http://127.0.0.1/"));
  EXPECT_TRUE(spawn_detached("true", "http://127.0.0.1/"));
}

// The console ignores SIGPIPE; the launched program must not inherit that.
TEST(BrowserLaunch, ChildGetsTheDefaultSigpipeDisposition) {
  std::signal(SIGPIPE, SIG_IGN);
  char folder[] = "/tmp/zuvavir-launch-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string script = std::string(folder) + "/report";
  const std::string report = std::string(folder) + "/ignored";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n";
  }
  ::chmod(script.c_str(), 0700);
  ASSERT_TRUE(spawn_detached(script, report));
  std::string line;
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::ifstream in(report);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(line.empty()) << "the launched program wrote no report";
  const auto mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
  std::filesystem::remove_all(folder);
}
