#pragma once
// Build-time packing of the built page: compression, the perfect-hash table,
// the script hash and the C++ source that carries it all into the program;
// and the C++ sources of the bridge script and the window icon.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/asset_table_hash.hpp"

namespace zuvavir::tools {

struct PackedFile {
  std::string path;  // "/" + path under the root folder
  std::vector<std::uint8_t> stored;
  std::size_t size = 0;
};

struct AssetPack {
  std::uint64_t key = 0;
  std::vector<desktop::Displacement> displacements;
  std::vector<PackedFile> slots;  // files in slot order
  std::string script_hash;        // "'sha256-...'"
  std::vector<std::string> html_pages;
};

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(const std::string& bytes);

// Quoted CSP source of the SHA-256 digest of `bytes`.
std::string csp_sha256_source(const std::string& bytes);

// Key and displacements that put every path in its own slot.
std::expected<AssetPack, std::string> place_files(std::vector<PackedFile> files);

std::expected<AssetPack, std::string> pack_folder(const std::filesystem::path& root);

std::string assets_source(const AssetPack& pack, const std::string& function_name);
std::string text_constant_source(const std::string& bytes, const std::string& constant_name);

// The function `function_name` returning the window icon: `rgba` is its
// pixels, window_icon_side square.
std::string window_icon_source(const std::vector<std::uint8_t>& rgba, const std::string& function_name);

}  // namespace zuvavir::tools
