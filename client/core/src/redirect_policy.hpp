#pragma once
// Which redirects a transfer may follow: a redirect never leaves https for
// plain http, and plain http goes on only from a loopback host to a loopback
// host, so no answer can steer a request (a login body included) onto the
// network in clear.

#include <optional>
#include <string>
#include <string_view>

namespace zuvavir::core::detail {

// The next URL of a transfer now at `from_url` whose answer carries
// "Location: `location`" (resolved against `from_url` as libcurl resolves
// it), or nullopt when it may not be followed: a downgrade, plain http
// elsewhere than loopback to loopback, a scheme other than http and https,
// or a reference libcurl cannot read.
std::optional<std::string> redirect_target(std::string_view from_url, std::string_view location);

// Whether `url` begins with "https://" in any case, as libcurl reads a scheme.
bool is_https_url(std::string_view url);

}  // namespace zuvavir::core::detail
