// The files that describe the console to a Linux desktop and to Debian
// (desktop/packaging/, debian/) say what the program's own settings say: its
// name, description, identifier and version, and the window class its window
// has, which the shell takes from the package name (g_set_prgname), so that
// the desktop shows the window under the menu entry and its icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "app/app_context.hpp"
#include "whole_file.hpp"

namespace {

using zuvavir::desktop::make_app_context;

// A file of the checkout as text; empty, and a failure, when it is missing.
std::string checkout_file(const std::string& path) {
  const auto text = whole_file(std::filesystem::path(ZUVAVIR_SOURCE_DIR) / path);
  EXPECT_TRUE(text) << path << " is missing";
  return text.value_or("");
}

// The first match's first group, or nothing.
std::optional<std::string> first_match(const std::string& text, const std::string& pattern) {
  std::smatch found;
  if (!std::regex_search(text, found, std::regex(pattern, std::regex::multiline))) return std::nullopt;
  return found[1].str();
}

TEST(Packaging, DescriptionsSayWhatTheSettingsSay) {
  const auto ctx = make_app_context({});
  const std::string& id = ctx.settings.identifier;
  const std::string entry = checkout_file("desktop/packaging/" + id + ".desktop");
  const std::string metainfo = checkout_file("desktop/packaging/" + id + ".metainfo.xml");
  const std::string control = checkout_file("debian/control");
  const std::string changelog = checkout_file("debian/changelog");
  const std::string manual = checkout_file("desktop/packaging/zuvavir-admin.1");

  struct Case {
    const char* what;
    const std::string& text;
    const char* pattern;
    std::string expected;
  };
  const Case cases[] = {
      {"desktop entry Name", entry, "^Name=(.*)$", ctx.settings.product_name},
      {"desktop entry Comment", entry, "^Comment=(.*)$", ctx.package.description},
      {"desktop entry Icon", entry, "^Icon=(.*)$", id},
      {"desktop entry Exec", entry, "^Exec=(.*)$", ctx.package.package_name},
      {"desktop entry StartupWMClass", entry, "^StartupWMClass=(.*)$", ctx.package.package_name},
      {"metainfo id", metainfo, "<id>(.*)</id>", id},
      {"metainfo name", metainfo, "<name>(.*)</name>", ctx.settings.product_name},
      {"metainfo launchable", metainfo, "<launchable type=\"desktop-id\">(.*)</launchable>", id + ".desktop"},
      {"metainfo release", metainfo, "<release version=\"([^\"]*)\"", ctx.settings.version},
      {"metainfo binary", metainfo, "<binary>(.*)</binary>", ctx.package.package_name},
      {"Debian source", control, "^Source: (.*)$", ctx.package.package_name},
      {"Debian package", control, "^Package: (.*)$", ctx.package.package_name},
      {"Debian description", control, "^Description: (.*)$", ctx.package.description},
      {"Debian version", changelog, "^zuvavir-admin \\(([^-)]*)-", ctx.settings.version},
      {"manual page version", manual, "^\\.TH .* \"zuvavir-admin ([^\"]*)\"", ctx.settings.version},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_match(c.text, c.pattern), c.expected) << c.what;
  }
}

}  // namespace
