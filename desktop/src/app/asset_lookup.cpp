/*
 * Turns a requested path into an embedded entry, unpacks that entry and picks a content type.
 * Lookup falls back to the boot document, so an unknown path normally still yields a page. The
 * type is judged from leading bytes before the extension, so it needs the decompressed bytes, not
 * the stored ones.
 */
#include "app/asset_lookup.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zuvavir::desktop {

const AssetEntry* resolve_asset(const AppAssets& assets, std::string_view path) {
  std::string candidate(path);
  // Order matters, since the first hit wins: "/about" tries itself, "/about.html" and
  // "/about/index.html" before the boot document.
  if (const AssetEntry* e = assets.find(candidate)) return e;
  if (const AssetEntry* e = assets.find(candidate + ".html")) return e;
  if (const AssetEntry* e = assets.find(candidate + "/index.html")) return e;
  // Every stored path begins with "/", so the last fallback does too.
  return assets.find("/index.html");
}

std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry) {
  // The buffer has exactly the recorded size, so a stream that decodes to more fails in the
  // decoder, and one that decodes to less is caught by comparing the decoded count.
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry.stored.size(), entry.stored.data(), &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    return std::unexpected("damaged asset " + std::string(entry.path));
  }
  return out;
}

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // tolower is undefined for negative values, which plain char can hold for non-ASCII bytes,
    // hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool looks_like_html(std::string_view bytes) {
  const auto start = bytes.find_first_not_of(" \t\r\n");
  // Empty or all-blank content is not HTML and falls through to the extension.
  if (start == std::string_view::npos) return false;
  bytes.remove_prefix(start);
  return starts_with_ignoring_case(bytes, "<!doctype html") || starts_with_ignoring_case(bytes, "<html");
}

}  // namespace

std::string_view asset_content_type(std::string_view path, std::string_view bytes) {
  if (bytes.starts_with("wOFF") || bytes.starts_with("wOF2")) return "application/font-woff";
  if (looks_like_html(bytes)) return "text/html";

  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/file" has no extension. The
  // comparisons below are case-sensitive, so "JS" ends as octet-stream.
  const std::string_view ext =
      (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
          ? std::string_view{}
          : path.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "woff" || ext == "woff2") return "application/font-woff";
  return "application/octet-stream";
}

}  // namespace zuvavir::desktop
