#pragma once
// The arguments a process was started with, as the kernel keeps them in
// /proc/<pid>/cmdline: every argument the exec passed, each ended by a NUL.
// Started through the dynamic loader by hand, the loader's own options are
// among them (and the program's name after --argv0 is not), so executing the
// same file with them starts the process the same way again.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zuvavir::desktop {

// The arguments in order. Nothing recorded, or a last argument without its
// NUL (the process wrote over its arguments), is refused with the reason.
std::expected<std::vector<std::string>, std::string> arguments_of_command_line(std::string_view recorded);

// What execve and posix_spawn take: each string's address, then a null.
// Valid while `strings` is unchanged.
std::vector<char*> exec_pointers(std::vector<std::string>& strings);

}  // namespace zuvavir::desktop
