/*
 * Keeps one server address on disk between runs. Reader and writer both get the location from
 * last_server_path, and neither reports an error: a failed read counts as no address, a failed
 * write is dropped. The file is bare text, so the reader validates and trims it before use.
 */
#include "commands/last_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <zuvavir/core/utf8.hpp>
#include <zuvavir/core/white_space.hpp>

namespace zuvavir::desktop {

std::optional<std::filesystem::path> last_server_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(home) / "Library/Application Support/com.corvix.zuvavir-admin";
  std::error_code error;
  // Returns false for a folder that already exists, so success is judged by the error code and
  // is_directory instead.
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder / "last-server";
}

std::optional<std::string> read_last_server() {
  const auto path = last_server_path();
  if (!path) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !core::is_valid_utf8(content)) return std::nullopt;
  const std::string_view address = core::trim_white_space(content);
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

void save_last_server(std::string_view server_url) {
  const auto path = last_server_path();
  if (!path) return;
  // O_TRUNC is needed because a shorter address would otherwise keep the tail of a longer old one.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // write may accept only part: if 12 of 20 bytes go out, the next round sends the last 8. EINTR
  // means nothing was written, so the same bytes are tried again.
  while (!server_url.empty()) {
    const ssize_t written = ::write(fd, server_url.data(), server_url.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    server_url.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

}  // namespace zuvavir::desktop
