#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zuvavir::core {

enum class ServerAddressError { Empty, NotUrl, BadScheme };

// "enter your server address, for example vault.example.com",
// "that doesn't look like a server address",
// "only http and https addresses are supported".
[[nodiscard]] std::string server_address_error_text(ServerAddressError error);

// The typed address (UTF-8) -> canonical server address: host lower-cased with
// its port, path without trailing '/', and "http://" in front only for a
// plain-http address of a non-loopback host.
[[nodiscard]] std::expected<std::string, ServerAddressError> normalize_server_address(std::string_view typed);

// Canonical address -> base URL ("https://" for ordinary hosts, "http://" for
// loopback hosts; an address that already has either scheme is kept). Never fails.
[[nodiscard]] std::string server_base_url(std::string_view canonical);

// "localhost", "127.0.0.1", "*.localhost", "::1" / "[::1]", with or without a port.
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace zuvavir::core
