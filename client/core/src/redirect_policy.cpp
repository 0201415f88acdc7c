/*
 * Parses both ends of a redirect and decides by scheme and host whether it may be followed; a
 * separate prefix test recognises https URLs.
 */
#include "redirect_policy.hpp"

#include "url_parts.hpp"
#include "zuvavir/core/server_url.hpp"

namespace zuvavir::core::detail {

std::optional<std::string> redirect_target(std::string_view from_url, std::string_view location) {
  const auto from = parse_url(from_url);
  const auto to = parse_url(location, from_url);
  if (!from || !to) return std::nullopt;
  if (to->scheme == "https") return to->url;
  // Refuses a step from https to http even on loopback; what passes is plain http at both ends.
  if (to->scheme != "http" || from->scheme != "http") return std::nullopt;
  if (!is_loopback_host(from->host) || !is_loopback_host(to->host)) return std::nullopt;
  return to->url;
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace zuvavir::core::detail
