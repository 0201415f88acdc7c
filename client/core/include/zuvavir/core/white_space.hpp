#pragma once
// White space by the Unicode White_Space property rather than ASCII spaces
// only: what the administrator typed is trimmed and checked with these.

#include <cstddef>
#include <string_view>

namespace zuvavir::core {

[[nodiscard]] bool is_white_space(char32_t code_point);

// Length in bytes of the White_Space character `text` starts with, or 0. A
// byte sequence that is not one of their UTF-8 encodings (malformed UTF-8
// included) is not white space.
[[nodiscard]] std::size_t leading_white_space(std::string_view text);

// `text` (UTF-8) without leading and trailing White_Space characters. Bytes
// that are not UTF-8 white space are never removed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

[[nodiscard]] bool contains_white_space(std::string_view text);

// Whether `text` holds a White_Space character or a control character
// (C0, DEL or C1) anywhere.
[[nodiscard]] bool has_white_space_or_control(std::string_view text);

}  // namespace zuvavir::core
