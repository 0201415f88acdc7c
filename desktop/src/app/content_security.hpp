#pragma once
// The content-security policy of HTML pages: fresh nonces in place of the
// placeholders, and the header that admits exactly those nonces and hashes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zuvavir::desktop {

// The page and the shell agree on these texts (web/index.html carries the style one).
inline constexpr std::string_view script_nonce_placeholder = "__ZUVAVIR_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__ZUVAVIR_STYLE_NONCE__";

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

using NonceSource = std::function<std::uint64_t()>;

struct SecuredPage {
  std::string html;    // placeholders replaced
  std::string policy;  // value of the Content-Security-Policy header
};

// One fresh number per placeholder occurrence, script-src first, then style-src.
SecuredPage secure_html_page(std::string html, std::string_view policy,
                             std::span<const std::string_view> script_hashes,
                             std::span<const std::string_view> page_script_hashes,
                             const NonceSource& next_nonce);

// 64 bits from the system's random source.
std::uint64_t system_random_nonce();

}  // namespace zuvavir::desktop
