#include "zuvavir/core/server_url.hpp"

#include <algorithm>
#include <optional>

#include "zuvavir/core/white_space.hpp"

namespace zuvavir::core {
namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kPlainHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view host_of(std::string_view address) { return address.substr(0, address.find('/')); }

}  // namespace

std::string server_address_error_text(ServerAddressError error) {
    switch (error) {
    case ServerAddressError::Empty:
        return "enter your server address, for example vault.example.com";
    case ServerAddressError::NotUrl:
        return "that doesn't look like a server address";
    case ServerAddressError::BadScheme:
        return "only http and https addresses are supported";
    }
    return "that doesn't look like a server address";
}

std::expected<std::string, ServerAddressError> normalize_server_address(std::string_view typed) {
    const std::string_view trimmed = trim_white_space(typed);
    if (trimmed.empty()) {
        return std::unexpected(ServerAddressError::Empty);
    }

    std::optional<std::string> scheme;
    std::string_view rest = trimmed;
    if (const auto separator = trimmed.find(kSchemeSeparator); separator != std::string_view::npos) {
        scheme = ascii_lower(trimmed.substr(0, separator));
        if (*scheme != "http" && *scheme != "https") {
            return std::unexpected(ServerAddressError::BadScheme);  // the empty scheme included
        }
        rest = trimmed.substr(separator + kSchemeSeparator.size());
    }

    rest = strip_trailing_slashes(rest);
    if (rest.empty() || contains_white_space(rest)) {
        return std::unexpected(ServerAddressError::NotUrl);
    }

    const std::string_view raw_host = host_of(rest);
    const std::string_view path = rest.substr(raw_host.size());
    if (raw_host.empty() || raw_host.front() == ':') {
        return std::unexpected(ServerAddressError::NotUrl);
    }

    const std::string host = ascii_lower(raw_host);
    const bool keep_http = scheme == "http" && !is_loopback_host(host);
    std::string canonical = keep_http ? std::string(kPlainHttpPrefix) : std::string();
    canonical += host;
    canonical += path;
    return canonical;
}

std::string server_base_url(std::string_view canonical) {
    const std::string_view text = strip_trailing_slashes(trim_white_space(canonical));
    if (text.starts_with(kPlainHttpPrefix) || text.starts_with(kHttpsPrefix)) {
        return std::string(text);
    }
    std::string base(is_loopback_host(host_of(text)) ? kPlainHttpPrefix : kHttpsPrefix);
    base += text;
    return base;
}

bool is_loopback_host(std::string_view host) {
    if (host == "::1" || host == "[::1]") {
        return true;
    }
    // The bracketed IPv6 loopback address followed by a port.
    constexpr std::string_view kBracketedWithPort = "[::1]:";
    if (host.starts_with(kBracketedWithPort) &&
        std::ranges::all_of(host.substr(kBracketedWithPort.size()), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    const std::string_view name = host.substr(0, host.find(':'));
    constexpr std::string_view kLocalSuffix = ".localhost";
    return name == "localhost" || name == "127.0.0.1" ||
           (name.size() >= kLocalSuffix.size() && name.ends_with(kLocalSuffix));
}

}  // namespace zuvavir::core
