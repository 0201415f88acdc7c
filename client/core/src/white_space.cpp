/*
 * Finds and trims Unicode white space directly in UTF-8 bytes, without converting the text first.
 * leading_white_space decodes one character at the front and returns its byte width, or 0, and the
 * trimming and searching functions are built on that width. Malformed bytes count as ordinary
 * text, and the trimmed view still points into the caller's memory.
 */
#include "zuvavir/core/white_space.hpp"

#include <cstdint>

namespace zuvavir::core {
namespace {

// Length of a white-space character ending just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t width = 1; width <= 3 && width <= end; ++width) {
    // The width must match exactly: in " x" the last two bytes start with a space, but its width
    // is 1, so x is not trimmed.
    if (leading_white_space(text.substr(end - width)) == width) return width;
  }
  return 0;
}

// The C1 controls U+0080 to U+009F are encoded as C2 followed by 80 to 9F. A lone byte in that
// range does not match.
bool is_c1_control(std::string_view text) {
  return text.size() >= 2 && static_cast<std::uint8_t>(text[0]) == 0xC2 && static_cast<std::uint8_t>(text[1]) >= 0x80 &&
         static_cast<std::uint8_t>(text[1]) <= 0x9F;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  if (lead >= 0xC2 && lead <= 0xDF && text.size() >= 2 && (byte(1) & 0xC0) == 0x80) {
    return is_white_space(((lead & 0x1F) << 6) | (byte(1) & 0x3F)) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF && text.size() >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
    const char32_t c = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    // The lower bound refuses overlong forms: E0 82 A0 would decode to 0xA0 and pass for a
    // no-break space.
    return c >= 0x800 && is_white_space(c) ? 3 : 0;
  }
  return 0;  // no White_Space code point needs four bytes
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t width = leading_white_space(text)) text.remove_prefix(width);
  while (std::size_t width = white_space_before(text, text.size())) text.remove_suffix(width);
  return text;
}

bool contains_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Stepping by single bytes cannot match inside a character, since a continuation byte is never
    // accepted as a lead.
    if (leading_white_space(text.substr(at)) != 0) return true;
  }
  return false;
}

bool has_white_space_or_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    const std::string_view rest = text.substr(at);
    if (leading_white_space(rest) != 0 || is_c1_control(rest)) return true;
  }
  return false;
}

}  // namespace zuvavir::core
