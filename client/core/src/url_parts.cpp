#include "url_parts.hpp"

#include <curl/curl.h>

#include <memory>

namespace zuvavir::core::detail {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

// The flags libcurl 7.88 parses CURLOPT_URL with, and the ones it adds for a
// Location it follows; unknown schemes still parse so the caller can refuse
// them by name.
constexpr unsigned int kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
constexpr unsigned int kLocationFlags = kUrlFlags | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

void ascii_lower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view reference, std::string_view base) {
  // A NUL would end the C string early and leave a different URL behind.
  if (reference.find('\0') != std::string_view::npos || base.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  if (!base.empty() && curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), kUrlFlags) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), base.empty() ? kUrlFlags : kLocationFlags) !=
      CURLUE_OK)
    return std::nullopt;
  auto whole = part(url.get(), CURLUPART_URL);
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!whole || !scheme || !host) return std::nullopt;
  UrlParts parts{std::move(*whole), std::move(*scheme), std::move(*host), port.value_or(""), false};
  // curl compares host names without regard to case ("LOCALHOST" is local too).
  ascii_lower(parts.scheme);
  ascii_lower(parts.host);
  parts.has_user_info = part(url.get(), CURLUPART_USER).has_value() || part(url.get(), CURLUPART_PASSWORD).has_value();
  return parts;
}

}  // namespace zuvavir::core::detail
