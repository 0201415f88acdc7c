#pragma once
// Who holds the other end of a loopback TCP connection, read from the
// kernel's socket table: on one machine every user can reach a listening
// port, and only the kernel knows which user's socket is calling.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "shell/file_descriptor.hpp"

namespace zuvavir::desktop {

// One socket to the kernel's table (NETLINK_SOCK_DIAG), asked once per
// connection. Where a seccomp filter, a container or a kernel without
// inet_diag refuses it, no connection's owner can be known.
class SocketTable {
 public:
  // The reason when the table cannot be asked at all.
  static std::expected<SocketTable, std::string> open();

  // Nothing when the table shows `listener` (a listening IPv4 socket of this
  // process) as this user's: the table answers here, so a connection whose
  // owner it does not name is truly not the user's. The reason otherwise.
  std::expected<void, std::string> check_own_listener(int listener);

  // The user owning the socket at `remote` connected to `local`, when that
  // socket is on this machine and still held by a process; none when it
  // cannot be found (gone, closed by its process, a listener, no answer).
  std::optional<uid_t> peer_owner(const sockaddr_in& local, const sockaddr_in& remote);

 private:
  struct Record {
    uid_t owner;
    std::uint64_t inode;
    std::uint8_t state;
    std::uint16_t local_port;   // network order, as the table keeps it
    std::uint16_t remote_port;
  };
  explicit SocketTable(FileDescriptor diag) : diag_(std::move(diag)) {}
  // The table's record of the TCP socket with these ends; the reason there
  // is none (an error number's text, or no answer).
  std::expected<Record, std::string> find(const sockaddr_in& local, const sockaddr_in& remote);

  FileDescriptor diag_;
  std::uint32_t sequence_ = 0;
};

// The owner of the far end of the connected IPv4 socket `fd`, as
// SocketTable::peer_owner says; none as well when the table cannot be asked.
std::optional<uid_t> peer_socket_owner(int fd);

}  // namespace zuvavir::desktop
