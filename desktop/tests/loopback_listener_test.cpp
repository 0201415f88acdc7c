/*
 * Exercises the sign-in callback from end to end: parsing the request line, opening a listener on
 * a loopback port, finding which user owns a calling socket, and starting the browser. Most
 * listener tests open a listener, let callers connect from another thread or through PortCaller,
 * and run wait_for_code on the test's own thread until a code arrives or the deadline passes. That
 * wait is what serves the port, so a client that expects an answer must run beside it. Tests with
 * a second user need root.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_browser.hpp"
#include "port_caller.hpp"
#include "shell/browser_launch.hpp"
#include "shell/loopback_listener.hpp"
#include "shell/peer_owner.hpp"
#include "socket_table_refusal.hpp"

using namespace zuvavir::desktop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = CallbackRequest::Kind;
using zuvavir::testing::CallerMove;
using zuvavir::testing::CallerUser;
using zuvavir::testing::PortCaller;

namespace {

// The address and port are stored in network byte order. Port 0 asks the kernel to choose a free
// one at bind.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// The caller owns the returned descriptor and must close it. With empty text nothing is sent and
// only the connection is made. MSG_NOSIGNAL turns a closed peer into a failed send instead of a
// SIGPIPE that would end the test program.
int connect_and_send(std::uint16_t port, const std::string& raw) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  // The kernel completes the connection from the listening socket's queue, before anyone accepts
  // it. That lets a test line up several callers first and start the wait afterwards on the same
  // thread.
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
  return fd;
}

}  // namespace

TEST(CallbackRequest, ReadsTheTargetOfTheRequestLine) {
  struct Row {
    const char* line;
    Kind kind;
    const char* value;
  };
  // The target is the second word of the line, split at Unicode white space too, and the method is
  // not looked at. The path only has to begin with /cb, in lower case. The last exchange value
  // wins, an error parameter outranks a code, even when it is empty, and an empty code counts as
  // missing. In a%2Bb+c the escape becomes a plus and the bare plus a space, giving "a+b c";
  // undoing the escapes first would turn both into spaces.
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
  EXPECT_EQ(sso_error_text(SsoError::socket_table("no answer")),
            "single sign-on cannot work here: the kernel's socket table (NETLINK_SOCK_DIAG), which tells the browser's "
            "callback from other users' connections, does not answer (no answer); a seccomp filter or a container may "
            "refuse it, or the kernel may lack inet_diag");
  EXPECT_EQ(sso_error_text(SsoError::cancelled()), "sign-in was cancelled or timed out");
  EXPECT_EQ(sso_error_text(SsoError::provider("x")), "the identity provider reported: x");
  EXPECT_EQ(sso_error_text(SsoError::missing_code()), "the browser callback did not include a sign-in code");
}

// What opening the listener does where the socket table is refused: exits 0
// once it was refused at once with the text written to standard error.
[[noreturn]] void open_without_the_socket_table() {
  // The exit code tells which step failed: 2 if the refusal could not be set up, 3 if the listener
  // opened all the same, 1 if the error was of another kind or took a second or longer.
  if (!zuvavir::testing::refuse_socket_table()) ::_exit(2);
  const auto start = Clock::now();
  auto listener = LoopbackListener::open();
  if (listener) ::_exit(3);
  // EXPECT_EXIT matches its pattern against standard error, so the text has to go there.
  std::fprintf(stderr, "%s\n", sso_error_text(listener.error()).c_str());
  ::_exit(listener.error().kind == SsoError::Kind::SocketTable && Clock::now() - start < 1s ? 0 : 1);
}

// Where no connection's owner could be known, not even the browser's
// callback could be taken: the listener is refused before any browser opens.
TEST(LoopbackListener, WithoutTheSocketTableIsRefusedAtOnceNamingTheCause) {
  // In this style the child runs the test program afresh instead of carrying on from a bare fork,
  // which matters because other tests here start threads. The refusal stays in that child and does
  // not reach the later tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_without_the_socket_table(), ::testing::ExitedWithCode(0),
              "^single sign-on cannot work here: the kernel's socket table \\(NETLINK_SOCK_DIAG\\), which tells the "
              "browser's callback from other users' connections, does not answer \\(Operation not permitted \\(os "
              "error 1\\)\\); a seccomp filter or a container may refuse it, or the kernel may lack inet_diag\n$");
}

TEST(LoopbackListener, ListensOnLoopbackAndAnswersTheCallback) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  ASSERT_NE(listener->port(), 0);
  EXPECT_EQ(listener->redirect_address(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/cb");
  // The thread below captures only this number, so it never touches the listener while the wait
  // uses it.
  const std::uint16_t port = listener->port();
  // Runs beside the wait, because the exchange returns only after the listener has answered or
  // hung up.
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

// A client that keeps a connection open without a full line cannot hold the
// wait much past its deadline.
TEST(LoopbackListener, SilentConnectionDoesNotOutlastTheDeadline) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  // The request stops in the middle of its line, so the listener is left waiting for the rest.
  auto silent = std::async(std::launch::async, [port] { return zuvavir::testing::raw_exchange(port, "GET /cb?exch"); });
  const auto start = std::chrono::steady_clock::now();
  // One connection may be read for 60 s but the deadline is 300 ms away, so only the deadline can
  // end this read. The 4 s limit below leaves room for a slow machine and is still far from 60 s.
  const auto code = listener->wait_for_code(start + std::chrono::milliseconds(300), std::chrono::seconds(60));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), SsoError::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  silent.get();
}

// An icon request queued first does not hide the callback behind it; once
// the deadline has passed, nothing queued is taken any more.
TEST(LoopbackListener, QueuedCallbackIsTakenOnlyBeforeTheDeadline) {
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past ? "deadline passed" : "deadline ahead");
    auto listener = LoopbackListener::open();
    ASSERT_TRUE(listener);
    // Both requests are queued before the wait begins, so the order in which they are taken is
    // fixed: the icon first, then the callback.
    const int icon = connect_and_send(listener->port(), "GET /favicon.ico HTTP/1.1\r\n\r\n");
    const int callback = connect_and_send(listener->port(), "GET /cb?exchange=queued HTTP/1.1\r\n\r\n");
    // With the deadline one second in the past the wait must report a cancellation, although a
    // valid code is already lying in the queue.
    const auto code = listener->wait_for_code(Clock::now() + (past ? -1s : 10s), 2s);
    ::close(icon);
    ::close(callback);
    if (past) {
      ASSERT_FALSE(code);
      EXPECT_EQ(code.error(), SsoError::cancelled());
    } else {
      ASSERT_TRUE(code) << sso_error_text(code.error());
      EXPECT_EQ(code->view(), "queued");
    }
  }
}

TEST(PeerOwner, NamesTheUserWhoseSocketCalls) {
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Bound to port 0; getsockname then fills in the port the kernel picked, which the callers below
  // need.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 8), 0);
  ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  // Takes the oldest queued connection and asks for its owner while the accepted socket is still
  // open. Each step below makes one connection and calls this once, so the answer belongs to the
  // connection just made; a connection left untaken would shift all later answers.
  const auto owner_of_next = [&] {
    const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    const auto owner = peer_socket_owner(accepted);
    ::close(accepted);
    return owner;
  };

  // No request is needed, since the owner is found from the connection and not from anything sent
  // over it.
  const int own = connect_and_send(port, "");
  EXPECT_EQ(owner_of_next(), ::geteuid()) << "a socket of this process";
  ::close(own);

  // An IPv6 socket may call an IPv4 port through a mapped address.
  const int mapped = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 mapped_address{};
  mapped_address.sin6_family = AF_INET6;
  mapped_address.sin6_port = htons(port);
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped_address.sin6_addr), 1);
  ASSERT_EQ(::connect(mapped, reinterpret_cast<const sockaddr*>(&mapped_address), sizeof mapped_address), 0);
  EXPECT_EQ(owner_of_next(), ::geteuid()) << "an IPv6 socket of this process";
  ::close(mapped);

  // Its peer socket lingers with no process holding it.
  ::close(connect_and_send(port, "GET /cb?exchange=x HTTP/1.1\r\n"));
  EXPECT_EQ(owner_of_next(), std::nullopt) << "a socket its process has closed";

  EXPECT_EQ(peer_socket_owner(listening), std::nullopt) << "no connection at all";

  if (PortCaller::can_be_other_user()) {
    // This caller stays connected without sending, so its socket still has an owner when the
    // lookup runs.
    PortCaller other(CallerUser::Other, port, CallerMove::Silent);
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(owner_of_next(), zuvavir::testing::kOtherUser) << "another user's socket";
    PortCaller reset(CallerUser::Other, port, CallerMove::Reset, "GET /cb?exchange=x HTTP/1.1\r\n");
    ASSERT_TRUE(reset.ready());
    reset.answer();  // once it has reset
    EXPECT_EQ(owner_of_next(), std::nullopt) << "a socket that was reset";
  }
  ::close(listening);
}

namespace {

// One row of the tests below: who gets in ahead of the browser, what they do there, and how their
// connection has to end.
struct AheadOfTheBrowser {
  const char* name;
  CallerUser user;
  CallerMove move;
  std::string request;
  bool waiting_page;  // what the caller gets: the waiting page, or nothing
};

// One caller connects first, then the browser comes back with its code; the
// wait may read one connection for as long as the whole check lasts, so a
// caller that held it would show.
void expect_browser_code_after(const AheadOfTheBrowser& row) {
  SCOPED_TRACE(row.name);
  // Bounds the reading of one connection, while the whole wait may take twice as long. If the
  // first caller held the listener for its full 30 s, the browser's code would still arrive before
  // the 60 s deadline, but the check on the elapsed time would fail. A holding caller is therefore
  // told apart from a lost code.
  constexpr auto read_bound = 30s;
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  PortCaller caller(row.user, port, row.move, row.request);
  // The browser starts only after the caller reports ready; otherwise it could get in first and
  // the row would prove nothing.
  ASSERT_TRUE(caller.ready());
  auto browser = std::async(std::launch::async, [port] {
    return zuvavir::testing::raw_exchange(port, "GET /cb?exchange=browser-code HTTP/1.1\r\n\r\n");
  });
  const auto start = Clock::now();
  const auto code = listener->wait_for_code(start + 2 * read_bound, read_bound);
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(code) << sso_error_text(code.error());
  EXPECT_EQ(code->view(), "browser-code");
  EXPECT_LT(waited, read_bound) << "the caller held the wait";
  EXPECT_NE(browser.get().find(std::string(kSignedInPage)), std::string::npos);
  // Read after the wait has returned, when the listener has already dealt with the caller's
  // connection.
  const std::string answer = caller.answer();
  if (row.waiting_page) {
    EXPECT_NE(answer.find(std::string(kWaitingPage)), std::string::npos) << answer;
  } else {
    EXPECT_EQ(answer, "");
  }
}

// The byte FF cannot occur in UTF-8, so the line is complete but cannot be read as text.
const std::string kNotUtf8 = "GET /cb?exchange=\xFF HTTP/1.1\r\n\r\n";
// Has no line end, so the listener has to give up on it by length and not by finding the end of a
// line.
const std::string kTooLong(9000, 'A');

}  // namespace

// Another user's process can reach the port but is never read: its code (for
// any account), its error or its cut callback end nothing, and its silence,
// drip or reset hold nothing.
TEST(LoopbackListener, AnotherUsersConnectionsAreClosedUnread) {
  if (!PortCaller::can_be_other_user()) GTEST_SKIP() << "only root can start a process as another user";
  const std::vector<AheadOfTheBrowser> rows = {
      {"a code", CallerUser::Other, CallerMove::Send, "GET /cb?exchange=theirs HTTP/1.1\r\n\r\n", false},
      {"an error", CallerUser::Other, CallerMove::Send, "GET /cb?error=access_denied HTTP/1.1\r\n\r\n", false},
      {"a callback without a code", CallerUser::Other, CallerMove::Send, "GET /cb HTTP/1.1\r\n\r\n", false},
      {"another path", CallerUser::Other, CallerMove::Send, "GET /favicon.ico HTTP/1.1\r\n\r\n", false},
      {"silence", CallerUser::Other, CallerMove::Silent, "", false},
      {"a drip", CallerUser::Other, CallerMove::Drip, "GET /cb?exchange=theirs", false},
      {"a reset", CallerUser::Other, CallerMove::Reset, "GET /cb?exch", false},
      {"not UTF-8", CallerUser::Other, CallerMove::Send, kNotUtf8, false},
      {"a line too long", CallerUser::Other, CallerMove::Send, kTooLong, false},
  };
  // Each row opens a listener of its own, so nothing a caller did can carry over into the next
  // row.
  for (const AheadOfTheBrowser& row : rows) expect_browser_code_after(row);
}

// What the user's own programs send that is not the callback does not end
// the wait either.
TEST(LoopbackListener, OwnBrokenConnectionsDoNotEndTheWait) {
  // A caller that is still connected gets the waiting page, even for a line that makes no sense.
  // The one that reset its connection can receive nothing.
  const std::vector<AheadOfTheBrowser> rows = {
      {"a reset", CallerUser::Own, CallerMove::Reset, "GET /cb?exch", false},
      {"not UTF-8", CallerUser::Own, CallerMove::Send, kNotUtf8, true},
      {"a line too long", CallerUser::Own, CallerMove::Send, kTooLong, true},
      {"an empty line", CallerUser::Own, CallerMove::Send, "\r\n", true},
      {"another path", CallerUser::Own, CallerMove::Send, "GET /favicon.ico HTTP/1.1\r\n\r\n", true},
  };
  for (const AheadOfTheBrowser& row : rows) expect_browser_code_after(row);
}

// A new silent connection every 50 ms for 10 s, of the user's own or of
// another user, ends nothing, and the wait still ends at its deadline.
TEST(LoopbackListener, ConnectionsThatKeepArrivingDoNotCarryTheWaitPastTheDeadline) {
  // The user's own stream is always tried; the other user's is added only where the test may start
  // such a process.
  std::vector<CallerUser> users = {CallerUser::Own};
  if (PortCaller::can_be_other_user()) users.push_back(CallerUser::Other);
  for (const CallerUser user : users) {
    SCOPED_TRACE(user == CallerUser::Own ? "own" : "another user's");
    auto listener = LoopbackListener::open();
    ASSERT_TRUE(listener);
    PortCaller stream(user, listener->port(), CallerMove::Stream);
    ASSERT_TRUE(stream.ready());
    const auto start = Clock::now();
    // A single silent connection could be read for 10 s, yet the deadline is 1 s away. The 6 s
    // limit below is under both the read bound and the length of the stream, so it fails if the
    // wait follows either of them instead of the deadline.
    const auto code = listener->wait_for_code(start + 1s, 10s);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), SsoError::cancelled());
    EXPECT_LT(waited, 6s) << "the stream lasts 10 s";
  }
}

// While another user floods the port, each of the browser's connections is
// taken before its first retransmission (a second after a dropped SYN): the
// queue never fills ahead of it. Several rounds, as one may be lucky.
TEST(LoopbackListener, AnotherUsersFloodDoesNotDelayTheBrowser) {
  if (!PortCaller::can_be_other_user()) GTEST_SKIP() << "only root can start a process as another user";
  constexpr int kRounds = 6;
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  PortCaller flood(CallerUser::Other, port, CallerMove::Flood);
  ASSERT_TRUE(flood.ready());
  auto browser = std::async(std::launch::async, [port] {
    // The times are collected here and checked on the test's thread after the wait, when all
    // rounds are over.
    std::vector<Clock::duration> took;
    for (int round = 0; round < kRounds; ++round) {
      // Only the last round sends the callback, since the first code ends the wait and closes the
      // port. The five rounds before it ask for an icon, which is answered while the wait goes on.
      const bool last = round + 1 == kRounds;
      const auto start = Clock::now();
      const std::string page = zuvavir::testing::raw_exchange(
          port, last ? "GET /cb?exchange=through-the-flood HTTP/1.1\r\n\r\n" : "GET /favicon.ico HTTP/1.1\r\n\r\n");
      // An empty page means the connection was dropped unanswered. Counting it as the longest
      // possible time makes it fail the limit below instead of passing as a quick round.
      took.push_back(page.empty() ? Clock::duration::max() : Clock::now() - start);
      std::this_thread::sleep_for(100ms);  // the flood fills any queue meanwhile
    }
    return took;
  });
  const auto code = listener->wait_for_code(Clock::now() + 30s, 2s);
  ASSERT_TRUE(code) << sso_error_text(code.error());
  EXPECT_EQ(code->view(), "through-the-flood");
  const std::vector<Clock::duration> took = browser.get();
  for (std::size_t round = 0; round < took.size(); ++round) {
    EXPECT_LT(took[round], 1s) << "round " << round << ": "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(took[round]).count() << " ms";
  }
}

TEST(BrowserLaunch, ReportsWhetherTheChildStarted) {
  // A program that cannot be found has to be reported as a failure, so creating the child process
  // is not enough for success. The second program ignores its argument and just exits.
  EXPECT_FALSE(spawn_detached("zuvavir-no-such-program", "http://127.0.0.1/"));
  EXPECT_TRUE(spawn_detached("true", "http://127.0.0.1/"));
}

// The console ignores SIGPIPE; the launched program must not inherit that.
TEST(BrowserLaunch, ChildGetsTheDefaultSigpipeDisposition) {
  // An ignored signal stays ignored across exec, unlike one with a handler, so the launcher has to
  // restore the default itself.
  std::signal(SIGPIPE, SIG_IGN);
  char folder[] = "/tmp/zuvavir-launch-XXXXXX";
  // Replaces the X characters in the array, which is why the name is a writable array and not a
  // literal.
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string script = std::string(folder) + "/report";
  const std::string report = std::string(folder) + "/ignored";
  {
    // The inner block closes the script before it is started: Linux refuses to execute a file that
    // is still open for writing.
    std::ofstream out(script);
    // The script gets the report's path as its argument, where a browser would get the address. It
    // writes to a temporary name and renames it, so the loop below sees either no report or a
    // whole one.
    out << "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n";
  }
  ::chmod(script.c_str(), 0700);
  ASSERT_TRUE(spawn_detached(script, report));
  std::string line;
  // Polls for up to 200 times 25 ms, about 5 s, because the launched program runs on its own and
  // is not waited for.
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::ifstream in(report);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(line.empty()) << "the launched program wrote no report";
  // "SigIgn:" has 7 characters, so the search for the mask starts at index 7 and skips the white
  // space. The mask is hexadecimal with signal n at bit n - 1: SIGPIPE is 13 on Linux, so bit 12
  // (0x1000) must be clear.
  const auto mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
  std::filesystem::remove_all(folder);
}
