/*
 * Finds the path of the running program's file from the kernel's list of mappings. An address
 * taken from the program's first loaded segment is looked up in the text of /proc/self/maps, and
 * the name on the line whose range holds it is the result. A failed read, a mapping without a path
 * and a removed file each come back as an error text.
 */
#include "shell/own_program.hpp"

#include <link.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "shell/whole_file.hpp"

namespace zuvavir::desktop {

namespace {

// An address inside the main program's image: the loader lists it first.
std::uintptr_t main_program_address() {
  std::uintptr_t address = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        for (std::size_t i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          *static_cast<std::uintptr_t*>(found) = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
          break;
        }
        // Non-zero ends the walk after the first object, so no library's segment overwrites the
        // address.
        return 1;
      },
      &address);
  return address;
}

std::uintptr_t hex_field(std::string_view& line, char end) {
  std::uintptr_t value = 0;
  const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
  // A malformed field empties the line and gives 0. As the stop address then also reads 0, the
  // caller's range test skips that line.
  if (error != std::errc() || at == line.data() + line.size() || *at != end) {
    line = {};
    return 0;
  }
  line.remove_prefix(static_cast<std::size_t>(at - line.data()) + 1);
  return value;
}

// The kernel writes a new line in a mapped file's name as \012.
std::string unescaped(std::string_view name) {
  std::string text;
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (name.substr(at, 4) == "\\012") {
      text += '\n';
      // The loop's own step passes the fourth character.
      at += 3;
    } else {
      text += name[at];
    }
  }
  return text;
}

// The name of the file mapped at `address` in `maps`.
std::expected<std::string, std::string> file_mapped_at(std::string_view maps, std::uintptr_t address) {
  while (!maps.empty()) {
    const std::size_t end = maps.find('\n');
    std::string_view line = maps.substr(0, end);
    maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
    // start-end permissions offset device inode name
    const std::uintptr_t start = hex_field(line, '-');
    const std::uintptr_t stop = hex_field(line, ' ');
    if (address < start || address >= stop) continue;
    // Each round drops one field and the spaces after it: "r-xp 00000000 08:01 42   /opt/a b" ends
    // as "/opt/a b", so spaces within the name survive.
    for (int field = 0; field < 4; ++field) {
      line.remove_prefix(std::min(line.size(), line.find(' ')));
      line.remove_prefix(std::min(line.size(), line.find_first_not_of(' ')));
    }
    // Mappings do not overlap, so no later line could hold the address.
    if (line.empty() || line.front() != '/') break;
    constexpr std::string_view removed = " (deleted)";
    if (line.ends_with(removed)) {
      return std::unexpected(unescaped(line.substr(0, line.size() - removed.size())) +
                             " was removed or replaced since the program started");
    }
    return unescaped(line);
  }
  return std::unexpected(std::string("/proc/self/maps names no file of the program"));
}

}  // namespace

std::expected<std::string, std::string> own_program_file() {
  const std::string path = "/proc/self/maps";
  auto maps = read_whole_file(path);
  if (!maps) return std::unexpected(os_error_text(path, maps.error()));
  return file_mapped_at(*maps, main_program_address());
}

}  // namespace zuvavir::desktop
