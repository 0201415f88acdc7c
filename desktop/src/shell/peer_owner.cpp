#include "shell/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include <zuvavir/core/sso.hpp>

namespace zuvavir::desktop {
namespace {

// The kernel answers a single-socket query while it takes the request; the
// bound only keeps a kernel that does not from stalling the caller.
constexpr std::chrono::milliseconds kAnswerWait{100};

bool ends_of(int fd, sockaddr_in& local, sockaddr_in& remote) {
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || length != sizeof local ||
      local.sin_family != AF_INET) {
    return false;
  }
  length = sizeof remote;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0 && length == sizeof remote &&
         remote.sin_family == AF_INET;
}

std::string last_error() { return core::os_error_text(errno); }

}  // namespace

std::expected<SocketTable, std::string> SocketTable::open() {
  FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return std::unexpected(last_error());
  return SocketTable(std::move(diag));
}

std::expected<SocketTable::Record, std::string> SocketTable::find(const sockaddr_in& local,
                                                                  const sockaddr_in& remote) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  const std::uint32_t sequence = ++sequence_;
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = local.sin_port;
  request.body.id.idiag_dport = remote.sin_port;
  request.body.id.idiag_src[0] = local.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = remote.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(diag_.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::unexpected(last_error());
  if (sent != static_cast<ssize_t>(sizeof request)) return std::unexpected(std::string("the request was cut"));

  // One request, one answer: the socket's record, or an error message (no
  // such socket). An answer to an earlier request that came too late is
  // passed over.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kAnswerWait;
  // The answer is usually there as the request returns: read first, wait
  // only when it is not.
  for (bool waited = false;; waited = true) {
    if (waited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd answer{diag_.get(), POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&answer, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(last_error());
      if (ready == 0) return std::unexpected(std::string("no answer"));
    }
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t got = ::recv(diag_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::unexpected(last_error());
    if (got < static_cast<ssize_t>(NLMSG_HDRLEN)) continue;
    nlmsghdr header;
    std::memcpy(&header, buffer, sizeof header);
    if (header.nlmsg_seq != sequence || header.nlmsg_len > static_cast<std::size_t>(got)) continue;
    if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
      nlmsgerr error;
      std::memcpy(&error, buffer + NLMSG_HDRLEN, sizeof error);
      return std::unexpected(core::os_error_text(-error.error));
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return std::unexpected(std::string("an answer that is no socket's record"));
    }
    inet_diag_msg found;
    std::memcpy(&found, buffer + NLMSG_HDRLEN, sizeof found);
    return Record{static_cast<uid_t>(found.idiag_uid), found.idiag_inode, found.idiag_state, found.id.idiag_sport,
                  found.id.idiag_dport};
  }
}

std::expected<void, std::string> SocketTable::check_own_listener(int listener) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  struct stat info{};
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0 || ::fstat(listener, &info) != 0) {
    return std::unexpected(last_error());
  }
  sockaddr_in none{};
  none.sin_family = AF_INET;
  auto record = find(local, none);
  if (!record) return std::unexpected(record.error());
  if (record->state != TCP_LISTEN || record->inode != info.st_ino || record->local_port != local.sin_port ||
      record->owner != ::geteuid()) {
    return std::unexpected(std::string("it does not show the console's own listener as the console's"));
  }
  return {};
}

std::optional<uid_t> SocketTable::peer_owner(const sockaddr_in& local, const sockaddr_in& remote) {
  // The peer's socket: its local end is this connection's remote end and
  // the other way round. The lookup also finds an IPv6 socket that called
  // through a mapped IPv4 address.
  auto record = find(remote, local);
  // A listener on the peer's port is not the peer. A socket that no process
  // holds any more (inode 0) may be reported as root's, whoever made it.
  if (!record || record->state == TCP_LISTEN || record->inode == 0 || record->local_port != remote.sin_port ||
      record->remote_port != local.sin_port) {
    return std::nullopt;
  }
  return record->owner;
}

std::optional<uid_t> peer_socket_owner(int fd) {
  sockaddr_in local{};
  sockaddr_in remote{};
  if (!ends_of(fd, local, remote)) return std::nullopt;
  auto table = SocketTable::open();
  if (!table) return std::nullopt;
  return table->peer_owner(local, remote);
}

}  // namespace zuvavir::desktop
