#pragma once
// The arguments a process was started with, as the kernel keeps them in
// /proc/<pid>/cmdline: every argument the exec passed, each ended by a NUL.
// Unlike main's argv, they still hold the dynamic loader's own options when
// the loader was started by hand (--argv0, --library-path, --preload...), so
// executing the same file with them starts the process the same way again.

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
