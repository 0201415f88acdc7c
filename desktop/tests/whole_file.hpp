#pragma once
// A file's bytes, all of them, for tests that check files of the tree.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

// Nothing when the file cannot be opened (a missing file).
inline std::optional<std::string> whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
