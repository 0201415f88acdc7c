#pragma once
// UTF-8 checks shared by the status and error texts and the loopback callback.

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvavir::core {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence (its maximal ill-formed part) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Byte length of the first `characters` characters of valid UTF-8 `text`
// (the whole length when it has fewer), so a cut there splits no character.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t characters);

// The first `characters` characters of `bytes` read lossily, followed by "…"
// when anything was left out or `cut` says the bytes stop short already.
std::string utf8_excerpt(std::string_view bytes, std::size_t characters, bool cut = false);

}  // namespace zuvavir::core
