/*
 * Checks, repairs and shortens UTF-8 text. The validity check and the lossy copy both walk the
 * bytes through sequence_length, which judges one sequence at a time. An excerpt is repaired first
 * and cut afterwards, because the cut finds character starts by their bit pattern alone.
 */
#include "zuvavir/core/utf8.hpp"

#include <cstddef>

namespace zuvavir::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0; `consumed` is how far the
// maximal ill-formed prefix reaches when it is not well formed.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& consumed) {
  auto byte = static_cast<unsigned char>(bytes[at]);
  consumed = 1;
  if (byte < 0x80) return 1;
  std::size_t trailing = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are refused as lead bytes.
  if (byte >= 0xC2 && byte <= 0xDF) {
    trailing = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    trailing = 2;
    if (byte == 0xE0) low = 0xA0;
    if (byte == 0xED) high = 0x9F;  // no surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    trailing = 3;
    if (byte == 0xF0) low = 0x90;
    if (byte == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= trailing; ++k) {
    if (at + k >= bytes.size()) return 0;
    auto next = static_cast<unsigned char>(bytes[at + k]);
    // For E0 80 the second byte is below 0xA0, so consumed stays 1 and 80 is judged next on its
    // own, giving two replacements. A text that ends after E2 82 leaves consumed at 2 and gives
    // one.
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    consumed = k + 1;
  }
  return trailing + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t consumed = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = sequence_length(bytes, at, consumed);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t consumed = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = sequence_length(bytes, at, consumed);
    if (length == 0) {
      out += kReplacement;
      // consumed is at least 1, so the walk moves on even over bad input.
      at += consumed;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. With "aéb" and a limit
    // of 2, a and é use up the count and the loop stops at b, index 3.
    const bool starts_character = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts_character && characters-- == 0) break;
  }
  return at;
}

std::string utf8_excerpt(std::string_view bytes, std::size_t characters, bool cut) {
  std::string text = utf8_lossy(bytes);
  const std::size_t kept = utf8_prefix_bytes(text, characters);
  // The ellipsis comes on top of the character limit, and cut forces it even when the whole text
  // fits.
  if (kept < text.size() || cut) {
    text.resize(kept);
    text += "\xE2\x80\xA6";  // "…"
  }
  return text;
}

}  // namespace zuvavir::core
