#pragma once
// The dynamic loader a program names, for tests that start it through the
// loader by hand.

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// The program's PT_INTERP, or empty.
inline std::string interpreter_of(const std::filesystem::path& program) {
  std::ifstream file(program, std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  Elf64_Ehdr header;
  if (image.size() < sizeof header) return {};
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const std::size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof segment > image.size()) return {};
    std::memcpy(&segment, image.data() + at, sizeof segment);
    if (segment.p_type != PT_INTERP || segment.p_offset + segment.p_filesz > image.size()) continue;
    const std::string_view named(image.data() + segment.p_offset, segment.p_filesz);
    return std::string(named.substr(0, named.find('\0')));
  }
  return {};
}
