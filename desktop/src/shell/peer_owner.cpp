#include "shell/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shell/file_descriptor.hpp"

namespace zuvavir::desktop {
namespace {

// The kernel answers a single-socket query while it takes the request; the
// bound only keeps a kernel that does not from stalling the caller.
constexpr int kAnswerWaitMs = 100;
constexpr std::uint32_t kSequence = 1;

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

}  // namespace

std::optional<uid_t> peer_socket_owner(int fd) {
  sockaddr_in local{};
  sockaddr_in remote{};
  if (!ends_of(fd, local, remote)) return std::nullopt;

  const FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return std::nullopt;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = kSequence;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The peer's socket: its local end is this connection's remote end and
  // the other way round. The lookup also finds an IPv6 socket that called
  // through a mapped IPv4 address.
  request.body.id.idiag_sport = remote.sin_port;
  request.body.id.idiag_dport = local.sin_port;
  request.body.id.idiag_src[0] = remote.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof request)) return std::nullopt;

  pollfd answer{diag.get(), POLLIN, 0};
  if (::poll(&answer, 1, kAnswerWaitMs) <= 0) return std::nullopt;
  // One request, one answer: the socket's record, or an error message
  // (no such socket) too short to be one.
  char buffer[8192];
  const ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  constexpr std::size_t kRecordLength = NLMSG_LENGTH(sizeof(inet_diag_msg));
  if (got < static_cast<ssize_t>(kRecordLength)) return std::nullopt;
  nlmsghdr header;
  std::memcpy(&header, buffer, sizeof header);
  if (header.nlmsg_seq != kSequence || header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header.nlmsg_len < kRecordLength || header.nlmsg_len > static_cast<std::size_t>(got)) {
    return std::nullopt;
  }
  inet_diag_msg found;
  std::memcpy(&found, buffer + NLMSG_HDRLEN, sizeof found);
  // A listener on the peer's port is not the peer. A socket that no process
  // holds any more (inode 0) may be reported as root's, whoever made it.
  if (found.idiag_state == TCP_LISTEN || found.idiag_inode == 0 || found.id.idiag_sport != remote.sin_port ||
      found.id.idiag_dport != local.sin_port) {
    return std::nullopt;
  }
  return static_cast<uid_t>(found.idiag_uid);
}

bool peer_is_own_user(int fd) {
  const std::optional<uid_t> owner = peer_socket_owner(fd);
  return owner && *owner == ::geteuid();
}

}  // namespace zuvavir::desktop
