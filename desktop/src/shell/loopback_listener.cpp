/*
 * Receives the browser's sign-in callback on a loopback port and turns it into a code or an error.
 * Opening binds a port chosen by the kernel and checks that the socket table answers; the redirect
 * address then carries that port to the browser. The wait accepts connections one at a time, drops
 * those not owned by this user, reads a request line and lets the parser classify it. Stray
 * requests keep the wait going, while a code, a provider error or a callback without a code ends
 * it. A listener serves one wait, because its socket and table are closed on return.
 */
#include "shell/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include <zuvavir/core/sso.hpp>
#include <zuvavir/core/utf8.hpp>
#include <zuvavir/core/white_space.hpp>

#include "shell/peer_owner.hpp"

namespace zuvavir::desktop {
namespace {

// The kernel holds it to net.core.somaxconn (4096 since Linux 5.4).
constexpr int kBacklog = 65535;

// Reads errno, so it has to be called before anything else can change it. In open() the error is
// built before the listener's destructor closes the socket.
SsoError last_os_error() { return SsoError::listener(core::os_error_text(errno)); }

bool set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  // The second system call is skipped when the flags are already as wanted.
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// accept() reports a connection that failed before it was taken, and the
// network errors pending on it, as its own error: that connection's
// business, not the listener's.
bool is_connection_error(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The request line is split at Unicode white space, not only ASCII blanks.
std::string_view second_piece(std::string_view line) {
  // For "GET /cb?exchange=x HTTP/1.1" this yields "/cb?exchange=x". A line with fewer than two
  // words yields an empty view, which the parser then treats as no callback. The result points
  // into the given line and must not outlive it.
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < line.size()) {
      const std::size_t width = core::leading_white_space(line.substr(at));
      if (width == 0) return;
      at += width;
    }
  };
  const auto skip_word = [&] {
    while (at < line.size() && core::leading_white_space(line.substr(at)) == 0) ++at;
  };
  skip_space();
  skip_word();
  skip_space();
  const std::size_t start = at;
  skip_word();
  return line.substr(start, at - start);
}

}  // namespace

std::string sso_error_text(const SsoError& error) {
  switch (error.kind) {
    case SsoError::Kind::Listener: return "could not start local listener: " + error.detail;
    case SsoError::Kind::SocketTable:
      return "single sign-on cannot work here: the kernel's socket table (NETLINK_SOCK_DIAG), which tells the "
             "browser's callback from other users' connections, does not answer (" + error.detail +
             "); a seccomp filter or a container may refuse it, or the kernel may lack inet_diag";
    case SsoError::Kind::Cancelled: return "sign-in was cancelled or timed out";
    case SsoError::Kind::Provider: return "the identity provider reported: " + error.detail;
    case SsoError::Kind::MissingCode: return "the browser callback did not include a sign-in code";
  }
  // Reached only by a kind outside the enumerators; it reads as a cancelled sign-in.
  return "sign-in was cancelled or timed out";
}

CallbackRequest parse_callback_request(std::string_view request_line) {
  const std::string_view target = second_piece(request_line);
  if (!target.starts_with("/cb")) return {CallbackRequest::Kind::NotCallback, {}};
  const auto question = target.find('?');
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  // Both are collected over the whole query before a verdict, so the order of parameters does not
  // matter, and the last of a repeated key wins.
  std::optional<std::string> error;
  std::optional<core::SecretString> code;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view key = piece.substr(0, equals);
      const std::string_view raw = piece.substr(equals + 1);
      if (key == "error") {
        error = core::decode_query_value(raw);
      } else if (key == "exchange") {
        std::string decoded = core::decode_query_value(raw);
        code = core::SecretString::from_text(decoded);
        // The decoded code also sits in an ordinary string, which is wiped once the secret has
        // been made from it.
        core::secure_wipe(decoded);
      }
    }
    // The last piece has no '&' after it. An empty query passes through once as a single empty
    // piece and ends here too.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // An error outranks a code: "/cb?exchange=a&error=b" gives ProviderError with "b". An empty
  // "exchange=" counts as missing.
  if (error) return {CallbackRequest::Kind::ProviderError, core::SecretString::from_text(*error)};
  if (code && !code->empty()) return {CallbackRequest::Kind::Code, std::move(*code)};
  return {CallbackRequest::Kind::MissingCode, {}};
}

std::expected<LoopbackListener, SsoError> LoopbackListener::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_os_error());
  // Takes ownership of the socket at once, so each failure below closes it through the destructor.
  LoopbackListener listener(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, which getsockname reads back after the bind.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    return std::unexpected(last_os_error());
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(last_os_error());
  }
  listener.port_ = ntohs(address.sin_port);
  // Asked before any browser opens: without the table no connection could
  // be taken, and the sign-on would only time out.
  auto table = SocketTable::open();
  if (!table) return std::unexpected(SsoError::socket_table(table.error()));
  if (auto shown = table->check_own_listener(fd); !shown) {
    return std::unexpected(SsoError::socket_table(shown.error()));
  }
  listener.table_ = std::move(*table);
  return listener;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), table_(std::move(other.table_)) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed first; overwriting its number would leak it.
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    table_ = std::move(other.table_);
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

// May run more than once, as after a wait and again in the destructor: the descriptor is set to -1
// after the first close.
void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  table_.reset();
}

std::string LoopbackListener::redirect_address() const {
  // The path has to agree with the "/cb" that parse_callback_request looks for.
  return "http://127.0.0.1:" + std::to_string(port_) + "/cb";
}

std::expected<core::SecretString, SsoError> LoopbackListener::wait_for_code(
    std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds read_timeout) {
  using Clock = std::chrono::steady_clock;
  // Closes the listener on every way out, success included, so a second wait finds no socket and
  // reports EBADF.
  struct CloseOnReturn {
    LoopbackListener& listener;
    ~CloseOnReturn() { listener.close(); }
  } close_on_return{*this};

  if (fd_ < 0 || !table_) return std::unexpected(SsoError::listener(core::os_error_text(EBADF)));
  // A connection may vanish between poll and accept; a blocking accept would then sit there past
  // the deadline.
  if (!set_blocking(fd_, false)) return std::unexpected(last_os_error());
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(port_);

  // The deadline is looked at before every accept: connections that keep
  // arriving cannot carry the wait past it.
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    sockaddr_in remote{};
    // accept4 overwrites the length, so it is set anew for each connection.
    socklen_t remote_length = sizeof remote;
    const int accepted = ::accept4(fd_, reinterpret_cast<sockaddr*>(&remote), &remote_length, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Woken by the next connection, at once.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd readable{fd_, POLLIN, 0};
        // Rounded up, because with 0.4 ms left a truncated wait of 0 would make the loop spin
        // until the deadline. The cap keeps a very distant deadline within poll's int; the loop
        // simply polls again.
        const int bound = static_cast<int>(std::min<std::int64_t>(wait.count(), std::numeric_limits<int>::max()));
        if (::poll(&readable, 1, bound) < 0 && errno != EINTR) {
          return std::unexpected(last_os_error());
        }
        continue;
      }
      if (errno == EINTR || is_connection_error(errno)) continue;
      return std::unexpected(last_os_error());
    }
    // Closes the connection on each continue and return below.
    FdCloser writer{accepted};
    // Anyone on this machine can reach the port; another user's process is
    // not even read, so it can neither hand in a code nor hold the wait.
    const std::optional<uid_t> owner = remote_length == sizeof remote && remote.sin_family == AF_INET
                                           ? table_->peer_owner(local, remote)
                                           : std::nullopt;
    // An owner that could not be determined is an empty optional, which compares unequal to any
    // user id, so such a connection is refused as well.
    if (owner != ::geteuid()) {
      // Reset rather than closed in turn: nothing of it is kept, and a flood
      // of them costs the wait as little as can be.
      const linger reset{1, 0};
      ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      continue;
    }
    if (!set_blocking(accepted, true)) return std::unexpected(last_os_error());
    auto reader = core::CallbackConnection::open(accepted);
    if (!reader) return std::unexpected(SsoError::listener(reader.error()));

    // A silent, slow or reset connection is dropped unanswered.
    auto line = reader->read_request_line(std::min(read_timeout, remaining));
    if (!line) continue;
    // A full buffer without a final newline means the line was longer than the buffer. It is not
    // parsed, since a code cut short would be taken for a whole one.
    const bool cut = line->size() >= core::kCallbackBufferSize && line->view().back() != '\n';
    const bool readable = !cut && core::is_valid_utf8(line->view());
    CallbackRequest request = readable ? parse_callback_request(line->view())
                                       : CallbackRequest{CallbackRequest::Kind::NotCallback, {}};
    switch (request.kind) {
      case CallbackRequest::Kind::NotCallback:
        // Other requests, such as a browser's for an icon, get the waiting page and do not end the
        // sign-on.
        core::write_html_answer(accepted, kWaitingPage);
        continue;
      case CallbackRequest::Kind::ProviderError:
        core::write_html_answer(accepted, kFailedPage);
        return std::unexpected(SsoError::provider(std::string(request.value.view())));
      case CallbackRequest::Kind::MissingCode:
        core::write_html_answer(accepted, kFailedPage);
        return std::unexpected(SsoError::missing_code());
      case CallbackRequest::Kind::Code:
        core::write_html_answer(accepted, kSignedInPage);
        // The answer goes out before the code is returned, while the connection is still open.
        return std::move(request.value);
    }
  }
  // The deadline passed without a request that settled the sign-on.
  return std::unexpected(SsoError::cancelled());
}

}  // namespace zuvavir::desktop
