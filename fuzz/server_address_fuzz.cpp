// The server-address normaliser. Properties: a canonical address normalises
// to itself; plain http goes to a host other than a loopback one only when the
// canonical address says so ("http://" in front); a typed https address stays
// https (unless its host is loopback, where the base URL is http by design).
// Scheme and host are judged the way the request will use them: curl's own URL
// parser on the request URL as a C string, and curl's own view of loopback
// names (it answers "localhost" and every "*.localhost" itself).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "zuvavir/core/server_url.hpp"
#include "zuvavir/core/white_space.hpp"

#include "property.hpp"

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<UrlParts> parsed_by_curl(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  require(handle != nullptr, "curl_url() gives a handle");
  // The flags libcurl itself parses CURLOPT_URL with (path kept as is).
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(raw);
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{std::move(*scheme), std::move(*host)};
}

bool is_loopback(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // curl writes IPv4 and IPv6 addresses in their normal forms.
  return lower == "localhost" || lower.ends_with(".localhost") || lower.starts_with("127.") || lower == "[::1]";
}

bool typed_https(std::string_view typed) {
  const std::string_view trimmed = zuvavir::core::trim_white_space(typed);
  constexpr std::string_view kPrefix = "https://";
  if (trimmed.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = trimmed[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuvavir::core;
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  auto canonical = normalize_server_address(typed);
  if (!canonical) return 0;

  auto again = normalize_server_address(*canonical);
  require(again && *again == *canonical, "a canonical address normalises to itself");

  // What ApiClient sends the first sign-in call to.
  std::string url = server_base_url(*canonical);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/v1/auth/prelogin";
  auto parts = parsed_by_curl(url);
  if (!parts) return 0;  // libcurl refuses it too: nothing is sent
  const bool loopback = is_loopback(parts->host);
  require(parts->scheme != "http" || loopback || canonical->starts_with("http://"),
          "plain http to a host that is not loopback only when the canonical address says so");
  require(!typed_https(typed) || parts->scheme == "https" || loopback, "a typed https address stays https");
  return 0;
}
