// Answering a request: the exact path, then the fallbacks ending at the boot
// document; the Content-Type of each kind of file.
#include <gtest/gtest.h>

#include "app/asset_lookup.hpp"

namespace zuvavir::desktop {
AppAssets fixture_app_assets();
}

namespace {

using zuvavir::desktop::asset_content_type;
using zuvavir::desktop::resolve_asset;

// A trailing slash is not dropped: "/about.html/" gets the boot document, not the about page. A
// missing script gets it too, so a caller cannot take a result for proof that the requested file
// exists.
TEST(AssetLookup, FallbacksEndAtTheBootDocument) {
  const auto assets = zuvavir::desktop::fixture_app_assets();
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/index-Fx1t0re5.js", "/assets/index-Fx1t0re5.js"},
      {"/about", "/about.html"},           // path + ".html"
      {"/guide", "/guide/index.html"},     // path + "/index.html"
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/assets/index-missing.js", "/index.html"},
      {"/about.html/", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto* entry = resolve_asset(assets, c.request);
    // ASSERT ends the test before a null entry is read on the next line.
    ASSERT_NE(entry, nullptr) << c.request;
    EXPECT_EQ(entry->path, c.served) << c.request;
  }
}

// Without a boot document the fallbacks have nothing to end at, so the result is null and callers
// must check for it.
TEST(AssetLookup, EmptySetAnswersNothing) {
  EXPECT_EQ(resolve_asset(zuvavir::desktop::AppAssets{}, "/index.html"), nullptr);
}

// The entry states 10 bytes of content, but its four bytes do not decode; the failure comes back
// in the result.
TEST(AssetLookup, DamagedStreamIsAnErrorNotACrash) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
  const zuvavir::desktop::AssetEntry entry{"/x.js", junk, 10};
  EXPECT_FALSE(zuvavir::desktop::decompress_asset(entry));
}

// The contents outweigh the name: "/odd.txt" is HTML, even after leading white space. Plain words
// leave the decision to ".html". The WOFF2 bytes need their length of 6, as the text would
// otherwise end at the null after 4. In "/assets.d/file" the dot belongs to the folder, so there
// is no extension to go by.
TEST(AssetLookup, ContentTypeBySignatureThenExtension) {
  const struct {
    const char* path;
    std::string_view bytes;
    const char* type;
  } cases[] = {
      {"/index.html", "<!doctype html><html></html>", "text/html"},
      {"/odd.txt", "  \n<!DOCTYPE HTML>", "text/html"},
      {"/assets/a.woff2", std::string_view("wOF2\0\1", 6), "application/font-woff"},
      {"/assets/a.woff", "wOFF....", "application/font-woff"},
      {"/assets/index-1.js", "console.log(1)", "text/javascript"},
      {"/assets/index-1.css", "body{}", "text/css"},
      {"/page.html", "plain words", "text/html"},
      {"/assets.d/file", "?", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
}

}  // namespace
