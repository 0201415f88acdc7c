#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zuvavir::core {

enum class ServerAddressError { Empty, NotUrl, BadScheme, ControlCharacter, SecondScheme, UserInfo, PlainHttp };

// "enter your server address, for example vault.example.com",
// "that doesn't look like a server address",
// "only http and https addresses are supported",
// "a server address cannot contain control characters",
// "a server address can have only one scheme",
// "a server address cannot contain a user name or password",
// "plain http is allowed only for this computer (localhost); use https".
[[nodiscard]] std::string server_address_error_text(ServerAddressError error);

// The typed address (UTF-8) -> canonical server address: host lower-cased with
// its port, path without trailing '/', no scheme. Plain http is refused unless
// the host libcurl will connect to is a loopback host, and the canonical form
// normalises to itself.
[[nodiscard]] std::expected<std::string, ServerAddressError> normalize_server_address(std::string_view typed);

// Canonical address -> base URL ("https://" for ordinary hosts, "http://" when
// libcurl reads the host as a loopback host; an address that already has
// either scheme is kept). Never fails.
[[nodiscard]] std::string server_base_url(std::string_view canonical);

// "localhost", "127.0.0.1", "*.localhost", "::1" / "[::1]", with or without a port.
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace zuvavir::core
