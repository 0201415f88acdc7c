#include "commands/text_trim.hpp"

#include <array>

namespace zuvavir::desktop {

namespace {

// Every code point with the White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",                           // U+0085
    "\xC2\xA0",                           // U+00A0
    "\xE1\x9A\x80",                       // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",       // U+2028, U+2029
    "\xE2\x80\xAF",                       // U+202F
    "\xE2\x81\x9F",                       // U+205F
    "\xE3\x80\x80",                       // U+3000
};

// Length of the white-space character `text` starts (or ends) with, else 0.
// Every sequence begins with an ASCII byte or a UTF-8 lead byte, so a match at
// the end cannot be the tail of a longer character.
std::size_t leading(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

bool is_c1_control(std::string_view text) {
  return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
         static_cast<unsigned char>(text[1]) >= 0x80 && static_cast<unsigned char>(text[1]) <= 0x9F;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading(text)) text.remove_prefix(n);
  while (std::size_t n = trailing(text)) text.remove_suffix(n);
  return text;
}

bool has_white_space_or_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    const std::string_view rest = text.substr(at);
    if (leading(rest) != 0 || is_c1_control(rest)) return true;
  }
  return false;
}

}  // namespace zuvavir::desktop
