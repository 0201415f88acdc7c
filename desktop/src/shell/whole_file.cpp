/*
 * Reads a file to its end in pieces of up to 16384 bytes and gives back the whole text, or the
 * errno of the open or read that failed. os_error_text puts the path in front of the core
 * library's text for such a number.
 */
#include "shell/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <zuvavir/core/sso.hpp>

#include "shell/file_descriptor.hpp"

namespace zuvavir::desktop {

std::expected<std::string, int> read_whole_file(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(errno);
  std::string text;
  std::array<char, 16384> chunk;
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got == 0) return text;
    if (got > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      // EINTR goes round to another read; any other error drops the text gathered so far.
      return std::unexpected(errno);
    }
  }
}

std::string os_error_text(const std::string& path, int code) {
  return path + ": " + core::os_error_text(code);
}

}  // namespace zuvavir::desktop
