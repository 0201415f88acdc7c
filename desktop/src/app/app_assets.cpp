/*
 * Maps a path to its one possible table slot, and scans linearly for a page's script hashes; a
 * miss gives null or an empty span.
 */
#include "app/app_assets.hpp"

namespace zuvavir::desktop {

const AssetEntry* AppAssets::find(std::string_view path) const {
  // Both sizes are divisors below, so an empty table has to return first.
  if (entries.empty() || displacements.empty()) return nullptr;
  const AssetPathHash h = hash_asset_path(key, path);
  const AssetEntry& candidate =
      entries[asset_slot(h, displacements[h.bucket % displacements.size()], entries.size())];
  // Unknown paths also hash to some entry; only this comparison tells them apart.
  return candidate.path == path ? &candidate : nullptr;
}

std::span<const std::string_view> AppAssets::hashes_of_page(std::string_view path) const {
  for (const PageHashes& page : page_hashes) {
    if (page.path == path) return page.hashes;
  }
  return {};
}

}  // namespace zuvavir::desktop
