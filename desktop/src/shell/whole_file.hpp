#pragma once
// Files of the kernel's (/proc/self/...) read whole: they have no size to
// read up to, and each read gives the next piece.

#include <expected>
#include <string>

namespace zuvavir::desktop {

// The whole file; the error number on failure.
std::expected<std::string, int> read_whole_file(const std::string& path);

// "path: strerror(code) (os error code)".
std::string os_error_text(const std::string& path, int code);

}  // namespace zuvavir::desktop
