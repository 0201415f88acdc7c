// The UTF-8 and white-space helpers against a plain decoder written the other
// way round (decode a code point, then judge its value).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "property.hpp"

#include "zuvavir/core/utf8.hpp"
#include "zuvavir/core/white_space.hpp"

namespace {

using namespace zuvavir::core;

struct Decoded {
  // The value is held at full width; the helpers under test are given it as a number, while length
  // is what moves the byte position.
  char32_t code_point;
  std::size_t length;
};

// The code point at the start of `bytes`, or none when it is not well formed.
std::optional<Decoded> decode_one(std::string_view bytes) {
  // Plain char may be signed, so without this cast bytes from 0x80 up would turn negative and the
  // range tests below would go wrong.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Needs at least one byte; decode_all only calls while its position is before the end.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return Decoded{lead, 1};
  // The lead byte's top bits give the length and its low bits start the value. A continuation byte
  // (0x80 to 0xBF) or a lead of 0xF8 and up matches no branch and is refused.
  if ((lead & 0xE0) == 0xC0) length = 2, value = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) length = 3, value = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) length = 4, value = lead & 0x07;
  else return std::nullopt;
  // Checked before the loop, so a sequence cut off by the end of the text is refused and never
  // read past.
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length, the smallest value that needs that many bytes. C0 80 decodes to 0, below
  // 0x80, so this overlong form is refused.
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
}

// One malformed sequence makes the whole result none; empty text gives an empty vector, which
// counts as valid.
std::optional<std::vector<Decoded>> decode_all(std::string_view bytes) {
  std::vector<Decoded> out;
  for (std::size_t at = 0; at < bytes.size();) {
    auto one = decode_one(bytes.substr(at));
    if (!one) return std::nullopt;
    out.push_back(*one);
    at += one->length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode_all(text);
  require(is_valid_utf8(text) == decoded.has_value(), "valid exactly when every code point decodes");

  const std::string lossy = utf8_lossy(text);
  require(is_valid_utf8(lossy), "lossy output is UTF-8");
  if (decoded) require(lossy == text, "valid text passes through lossy unchanged");
  require(utf8_lossy(lossy) == lossy, "lossy output passes through again unchanged");

  // Trimming takes a piece of the text itself and is done in one go.
  const std::string_view trimmed = trim_white_space(text);
  // Compares addresses, not contents, so an equal copy held elsewhere would not do.
  require(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(), "the trimmed text is a piece of the text");
  require(trim_white_space(trimmed) == trimmed, "trimming twice changes nothing");
  require(leading_white_space(trimmed) == 0, "no white space leads the trimmed text");

  // Malformed text has no code points to compare with, so it gets only the checks above.
  if (decoded) {
    bool any_space = false, any_control = false;
    for (const Decoded& d : *decoded) {
      any_space = any_space || is_white_space(d.code_point);
      any_control = any_control || d.code_point < 0x20 || (d.code_point >= 0x7F && d.code_point <= 0x9F);
    }
    require(contains_white_space(text) == any_space, "white space found exactly where a code point is white space");
    require(has_white_space_or_control(text) == (any_space || any_control), "white space or control found exactly where a code point is one");
    const std::size_t first = decoded->empty() || !is_white_space(decoded->front().code_point)
                                  ? 0
                                  : decoded->front().length;
    require(leading_white_space(text) == first, "the leading white space is the first code point's length");

    // The same trim done on code points.
    std::size_t begin = 0, end = decoded->size(), start_byte = 0, end_byte = text.size();
    while (begin < end && is_white_space((*decoded)[begin].code_point)) start_byte += (*decoded)[begin++].length;
    while (end > begin && is_white_space((*decoded)[end - 1].code_point)) end_byte -= (*decoded)[--end].length;
    // For text that is all white space the first loop consumes everything, so start_byte and
    // end_byte both equal the size and the expected piece is empty.
    require(trimmed == text.substr(start_byte, end_byte - start_byte), "trimming matches trimming by code points");
  }
  return 0;
}
