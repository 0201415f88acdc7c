#pragma once
// A process that calls a loopback port the way a local program could: as
// another user of this machine (uid 65534, "nobody") or as the test's own
// user, with a well-formed request, nothing at all, a byte at a time, a reset,
// a stream of connections or a flood of them. It is a forked child that makes only system
// calls, so it is safe to fork from a test with threads running.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuvavir::testing {

inline constexpr uid_t kOtherUser = 65534;

enum class CallerUser { Own, Other };

enum class CallerMove {
  Send,    // sends the request whole, then reads until the port closes
  Silent,  // sends nothing and waits until the port closes
  Drip,    // sends the request a byte every 100 ms until the port closes
  Reset,   // sends the request, and 200 ms later resets the connection
  Stream,  // opens a silent connection every 50 ms for 10 s
  Flood,   // opens 5,000 connections a second for 10 s, closing each a little later
};

class PortCaller {
 public:
  // Whether callers can run as another user here: only root may change uid.
  static bool can_be_other_user() { return ::geteuid() == 0; }

  PortCaller(CallerUser user, std::uint16_t port, CallerMove move, std::string_view request = {}) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(channel[0]);
      ::_exit(run(channel[1], parent, user, port, move, request));
    }
    ::close(channel[1]);
    if (pid_ < 0) {
      ::close(channel[0]);
      return;
    }
    report_ = channel[0];
  }

  ~PortCaller() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }

  PortCaller(const PortCaller&) = delete;
  PortCaller& operator=(const PortCaller&) = delete;

  // Blocks until the caller has connected and sent its first bytes; false
  // when it could not (no uid change, no connection).
  bool ready() {
    char status = 0;
    return read_report(&status, 1) == 1 && status == 'r';
  }

  // What the port wrote on the connection before it closed it, once it has;
  // for a reset or a stream, nothing.
  std::string answer() {
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = read_report(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    return out;
  }

 private:
  // A test's bound for a hang, not a guess of how long a caller takes.
  static constexpr int kHangMs = 60'000;
  static constexpr long kStreamMs = 10'000;
  // Forty times what a listener that looks every 120 ms with a queue of 128
  // can take; a flood as fast as the caller can make it measures the
  // machine's scheduler more than the listener.
  static constexpr std::size_t kFloodPerMs = 5;

  ssize_t read_report(char* buffer, std::size_t size) {
    if (report_ < 0) return -1;
    pollfd readable{report_, POLLIN, 0};
    if (::poll(&readable, 1, kHangMs) <= 0) return -1;
    return ::read(report_, buffer, size);
  }

  static void pause_ms(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }

  // A connection to the port; with `wait` false, one that may still be on
  // its way when this returns.
  static int connect_to(std::uint16_t port, bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                   (wait || errno != EINPROGRESS))) {
      return -1;
    }
    timeval bound{kHangMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
  }

  static long elapsed_ms(const timespec& since) {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1'000'000;
  }

  // Whether the port has written, closed or reset the connection.
  static bool port_has_acted(int fd) {
    pollfd readable{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&readable, 1, 0) > 0;
  }

  static void tell(int report, const char* bytes, std::size_t size) {
    [[maybe_unused]] const ssize_t written = ::write(report, bytes, size);
  }

  // In the forked child: system calls only.
  static int run(int report, pid_t parent, CallerUser user, std::uint16_t port, CallerMove move,
                 std::string_view request) {
    if (user == CallerUser::Other) {
      if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, kOtherUser) != 0 ||
          ::syscall(SYS_setuid, kOtherUser) != 0) {
        tell(report, "u", 1);
        return 1;
      }
    }
    // A change of user clears the parent-death signal: set it after.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 1;

    if (move == CallerMove::Flood) {
      if (connect_to(port) < 0) {
        tell(report, "c", 1);
        return 1;
      }
      tell(report, "r", 1);
      // A ring of connections still on their way or open: each is closed
      // once the ring comes round, so the descriptors never run out.
      constexpr std::size_t kRing = 256;
      int ring[kRing];
      std::fill(ring, ring + kRing, -1);
      timespec start;
      ::clock_gettime(CLOCK_MONOTONIC, &start);
      std::size_t opened = 0;
      for (long now = 0; now < kStreamMs; now = elapsed_ms(start)) {
        // Behind after a pause, it catches up at once.
        for (; opened < static_cast<std::size_t>(now) * kFloodPerMs; ++opened) {
          int& slot = ring[opened % kRing];
          if (slot >= 0) ::close(slot);
          slot = connect_to(port, false);
        }
        pause_ms(1);
      }
      return 0;
    }
    if (move == CallerMove::Stream) {
      if (connect_to(port) < 0) {
        tell(report, "c", 1);
        return 1;
      }
      tell(report, "r", 1);
      // The rest without waiting: a full accept queue does not slow the
      // stream down, and the stream ends on time.
      timespec start;
      ::clock_gettime(CLOCK_MONOTONIC, &start);
      while (elapsed_ms(start) < kStreamMs) {
        pause_ms(50);
        connect_to(port, false);
      }
      return 0;
    }

    const int fd = connect_to(port);
    if (fd < 0) {
      tell(report, "c", 1);
      return 1;
    }
    const std::size_t first = move == CallerMove::Drip ? std::min<std::size_t>(1, request.size()) : request.size();
    if (first > 0) ::send(fd, request.data(), first, MSG_NOSIGNAL);
    tell(report, "r", 1);

    if (move == CallerMove::Reset) {
      pause_ms(200);
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(fd);
      return 0;
    }
    if (move == CallerMove::Drip) {
      // Past the request, more of a line that never ends.
      for (std::size_t at = first; at < kHangMs / 100 && !port_has_acted(fd); ++at) {
        pause_ms(100);
        const char byte = at < request.size() ? request[at] : 'x';
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) < 0) break;
      }
    }
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) tell(report, buffer, static_cast<std::size_t>(got));
    return 0;
  }

  pid_t pid_ = -1;
  int report_ = -1;
};

}  // namespace zuvavir::testing
