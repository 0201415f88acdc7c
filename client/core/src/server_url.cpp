#include "zuvavir/core/server_url.hpp"

#include <algorithm>
#include <optional>

#include "url_parts.hpp"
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

// C0 controls other than white space, and DEL; white space inside an address
// has a refusal of its own.
bool has_control_byte(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && !(byte >= 0x09 && byte <= 0x0D)) || byte == 0x7F;
    });
}

// Whether a request to `address` (no scheme) reaches a loopback host: judged on
// the host libcurl takes out of the URL, which may differ from the text before
// the first '/' ("127.1", "localhost#x", percent escapes).
bool reaches_loopback(std::string_view address) {
    std::string url(kPlainHttpPrefix);
    url += address;
    const auto parts = detail::parse_url(url);
    return parts && !parts->has_user_info && is_loopback_host(parts->host);
}

}  // namespace

std::string server_address_error_text(ServerAddressError error) {
    switch (error) {
    case ServerAddressError::Empty:
        return "enter your server address, for example vault.example.com";
    case ServerAddressError::NotUrl:
        return "that doesn't look like a server address";
    case ServerAddressError::BadScheme:
        return "only http and https addresses are supported";
    case ServerAddressError::ControlCharacter:
        return "a server address cannot contain control characters";
    case ServerAddressError::SecondScheme:
        return "a server address can have only one scheme";
    case ServerAddressError::UserInfo:
        return "a server address cannot contain a user name or password";
    case ServerAddressError::PlainHttp:
        return "plain http is allowed only for this computer (localhost); use https";
    }
    return "that doesn't look like a server address";
}

std::expected<std::string, ServerAddressError> normalize_server_address(std::string_view typed) {
    const std::string_view trimmed = trim_white_space(typed);
    if (trimmed.empty()) {
        return std::unexpected(ServerAddressError::Empty);
    }
    // A NUL would end the C string libcurl is handed, and with it the host.
    if (has_control_byte(trimmed)) {
        return std::unexpected(ServerAddressError::ControlCharacter);
    }

    std::optional<std::string> scheme;
    std::string_view rest = trimmed;
    if (const auto separator = trimmed.find(kSchemeSeparator); separator != std::string_view::npos) {
        scheme = ascii_lower(trimmed.substr(0, separator));
        if (*scheme != "http" && *scheme != "https") {
            return std::unexpected(ServerAddressError::BadScheme);  // the empty scheme included
        }
        rest = trimmed.substr(separator + kSchemeSeparator.size());
        // "https://http://x" would otherwise go out as plain http, and no
        // canonical form could be typed in again.
        if (rest.find(kSchemeSeparator) != std::string_view::npos) {
            return std::unexpected(ServerAddressError::SecondScheme);
        }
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

    // Every URL parser takes the text before '@' for a user name (and libcurl
    // sends it as Basic authorization to the host after it).
    if (raw_host.find('@') != std::string_view::npos) {
        return std::unexpected(ServerAddressError::UserInfo);
    }

    std::string canonical = ascii_lower(raw_host);
    canonical += path;
    if (scheme == "http" && !reaches_loopback(canonical)) {
        return std::unexpected(ServerAddressError::PlainHttp);
    }
    return canonical;
}

std::string server_base_url(std::string_view canonical) {
    const std::string_view text = strip_trailing_slashes(trim_white_space(canonical));
    if (text.starts_with(kPlainHttpPrefix) || text.starts_with(kHttpsPrefix)) {
        return std::string(text);
    }
    std::string base(reaches_loopback(text) ? kPlainHttpPrefix : kHttpsPrefix);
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
