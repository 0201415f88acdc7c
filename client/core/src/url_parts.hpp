#pragma once
// A URL as libcurl itself reads it, so decisions about where a request goes
// are made on the host the transfer will really use.

#include <optional>
#include <string>
#include <string_view>

namespace zuvavir::core::detail {

struct UrlParts {
  std::string url;     // the whole URL as libcurl puts it together
  std::string scheme;  // lower case
  std::string host;    // as curl connects to it, ASCII letters lowered: decoded, IPv4
                       // shorthand expanded, IPv6 in brackets without zone
  std::string port;    // as given, or the scheme's default
  bool has_user_info = false;
};

// `reference` parsed on its own, or resolved against `base` when it is
// relative (a redirect's Location); nullopt where libcurl refuses it.
std::optional<UrlParts> parse_url(std::string_view reference, std::string_view base = {});

}  // namespace zuvavir::core::detail
