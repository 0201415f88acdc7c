#pragma once
// The dynamic loader a program names, for tests that start it through the
// loader by hand.

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// The program's PT_INTERP, or empty. Reads only the headers and the name:
// a sanitized build of the program is tens of megabytes.
inline std::string interpreter_of(const std::filesystem::path& program) {
  std::ifstream file(program, std::ios::binary);
  const auto read_at = [&file](std::uint64_t offset, void* into, std::size_t size) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(static_cast<char*>(into), static_cast<std::streamsize>(size)));
  };
  Elf64_Ehdr header;
  if (!read_at(0, &header, sizeof header)) return {};
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!read_at(header.e_phoff + i * header.e_phentsize, &segment, sizeof segment)) return {};
    if (segment.p_type != PT_INTERP) continue;
    std::string named(segment.p_filesz, '\0');
    if (!read_at(segment.p_offset, named.data(), named.size())) continue;
    return named.substr(0, named.find('\0'));
  }
  return {};
}
