#pragma once
// Everything the application hands the shell at start-up. All of it is built
// into the program; nothing is read from a file or the environment.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_assets.hpp"

namespace zuvavir::desktop {

// The application's name, version and the name of its program and package.
inline constexpr std::string_view product_name = "Zuvavir Admin";
inline constexpr std::string_view product_version = "0.1.0";
inline constexpr std::string_view program_name = "zuvavir-admin";

inline constexpr int window_icon_side = 32;
using WindowIcon = std::array<std::uint8_t, window_icon_side * window_icon_side * 4>;  // RGBA rows

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct LogicalSize {
  int width = 0;
  int height = 0;
};

struct WindowSettings {
  std::string label;
  std::string content;  // asset of the set loaded into the window
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuildSettings {
  std::string frontend_dist;
  std::string dev_url;  // used by development builds only; never contacted here
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string content_security_policy;
  BuildSettings build;
  std::vector<std::string> bundle_icons;
};

struct AppContext {
  AppSettings settings;
  AppAssets assets;
  WindowIcon default_window_icon;
  PackageDetails package;
  // Capabilities granted to the window beyond the application's own commands: none.
  std::vector<std::string> granted_capabilities;
};

// Throws only if one of its constant texts failed to parse.
AppContext make_app_context(AppAssets assets);

// The amber shield with a dark check on a dark rounded square: the pixels of
// the bundle icon icons/32x32.png, embedded by the build.
WindowIcon make_default_window_icon();

}  // namespace zuvavir::desktop
