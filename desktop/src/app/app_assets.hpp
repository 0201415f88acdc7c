#pragma once
// The page as built into the program: every file Brotli-compressed, found by
// exact path through a perfect-hash table computed at build time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/asset_table_hash.hpp"

namespace zuvavir::desktop {

struct AssetEntry {
  std::string_view path;               // begins with "/"
  std::span<const std::uint8_t> stored;  // one Brotli stream
  std::size_t size;                    // bytes once decompressed
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Constant data with static storage; copying it copies views only.
struct AppAssets {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;  // in slot order
  std::span<const std::string_view> script_hashes;  // quoted CSP sources, "'sha256-...'"
  std::span<const PageHashes> page_hashes;

  // Exact match only; nullptr when the path is not in the set.
  const AssetEntry* find(std::string_view path) const;
  // The inline-script hashes of one HTML page (empty for an unknown page).
  std::span<const std::string_view> hashes_of_page(std::string_view path) const;
};

// The set generated from dist/ when the program is built.
AppAssets embedded_app_assets();

}  // namespace zuvavir::desktop
