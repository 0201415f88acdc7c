#include "zuvavir/core/server_url.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace zuvavir::core {
namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kPlainHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length in bytes of a white-space character starting at `at`, or 0. Only the
// encodings of White_Space code points matter, so a byte sequence that is not
// one of them (malformed UTF-8 included) is simply not white space.
std::size_t white_space_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return is_white_space(lead) ? 1 : 0;
    }
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (byte(1) & 0xC0) == 0x80) {
        return is_white_space(((lead & 0x1F) << 6) | (byte(1) & 0x3F)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
        const char32_t c = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        return c >= 0x800 && is_white_space(c) ? 3 : 0;
    }
    return 0;  // no White_Space code point needs four bytes
}

// Length of a white-space character ending just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    for (std::size_t width = 1; width <= 3 && width <= end; ++width) {
        if (white_space_at(text, end - width) == width) {
            return width;
        }
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t width = white_space_at(text, begin);
        if (width == 0) {
            break;
        }
        begin += width;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t width = white_space_before(text, end);
        if (width == 0) {
            break;
        }
        end -= width;
    }
    return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (white_space_at(text, i) != 0) {
            return true;
        }
    }
    return false;
}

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
