#pragma once
// Who holds the other end of a loopback TCP connection, read from the
// kernel's socket table: on one machine every user can reach a listening
// port, and only the kernel knows which user's socket is calling.

#include <sys/types.h>

#include <optional>

namespace zuvavir::desktop {

// The user owning the socket at the far end of the connected IPv4 socket
// `fd`, when that socket is on this machine and still held by a process;
// none when it cannot be found (gone, closed by its process, a listener, or
// no socket table to ask).
std::optional<uid_t> peer_socket_owner(int fd);

// True only when the far end is known to be a socket of this process's
// effective user.
bool peer_is_own_user(int fd);

}  // namespace zuvavir::desktop
