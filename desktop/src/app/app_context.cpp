/*
 * Builds the start-up context from compile-time constants and splits version text into numbers and
 * suffixes. The same version constant ends up in the context twice: as plain text in the settings
 * and, once parsed, in the package details. Parse errors travel as values until make_app_context
 * turns them into an exception.
 */
#include "app/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "app/content_security.hpp"

namespace zuvavir::desktop {

namespace {

std::expected<std::uint64_t, std::string> parse_number(std::string_view part) {
  std::uint64_t value = 0;
  // A lone "0" passes, but "01" and an empty part, as in "1..2", are refused.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) {
    return std::unexpected("invalid version number \"" + std::string(part) + "\"");
  }
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first non-digit and still reports success, so "1x" is caught only by
  // the end check; a value beyond 64 bits is caught by ec.
  if (ec != std::errc{} || end != part.data() + part.size()) {
    return std::unexpected("invalid version number \"" + std::string(part) + "\"");
  }
  return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off first because it may contain a dash: "1.2.3+a-b" gives build "a-b"
  // and no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  // Only the first dash splits, so "1.0.0-rc-1" keeps "rc-1" whole.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected("invalid version");
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

AppContext make_app_context(AppAssets assets) {
  auto version = parse_semantic_version(product_version);
  if (!version) throw std::runtime_error("version " + std::string(product_version) + ": " + version.error());

  AppSettings settings{
      .product_name = std::string(product_name),
      .version = std::string(product_version),
      .identifier = "com.corvix.zuvavir-admin",
      .windows = {WindowSettings{
          .label = "main",
          .content = "index.html",
          .title = std::string(product_name),
          .inner_size = {1450, 820},
          .min_inner_size = {1100, 600},
      }},
      .content_security_policy = std::string(content_security_policy),
      .build = {.frontend_dist = "../dist", .dev_url = "http://localhost:1421/"},
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
  };

  PackageDetails package{
      .name = std::string(product_name),
      .version = *version,
      .authors = "",
      .description = "Zuvavir Admin \u2014 groups, policies, and shared folder administration",
      .package_name = std::string(program_name),
  };

  return AppContext{
      .settings = std::move(settings),
      .assets = assets,
      .default_window_icon = make_default_window_icon(),
      .package = std::move(package),
      .granted_capabilities = {},
  };
}

}  // namespace zuvavir::desktop
