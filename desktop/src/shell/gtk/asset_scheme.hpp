#pragma once
// The "zuvavir" scheme: every request of the web view answered from the
// embedded asset set, HTML under the content-security policy.

#include <string>

#include <webkit2/webkit2.h>

#include "app/app_assets.hpp"

namespace zuvavir::desktop {

struct AssetSchemeSource {
  AppAssets assets;
  std::string policy;
};

// `source` must outlive the web context.
void register_asset_scheme(WebKitWebContext* context, const AssetSchemeSource* source);

// True for addresses of the app's own origin.
bool is_app_uri(const char* uri);

}  // namespace zuvavir::desktop
