#pragma once
// Answering one request of the web view from the asset set.

#include <expected>
#include <string>
#include <string_view>

#include "app/app_assets.hpp"

namespace zuvavir::desktop {

// Exact path, then path + ".html", path + "/index.html", and finally
// "/index.html"; nullptr only when the set has no boot document.
const AssetEntry* resolve_asset(const AppAssets& assets, std::string_view path);

// The entry's bytes, Brotli-decoded; an error text for a damaged stream.
std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry);

// By signature where one is known (HTML, woff, woff2), else by extension.
std::string_view asset_content_type(std::string_view path, std::string_view bytes);

}  // namespace zuvavir::desktop
