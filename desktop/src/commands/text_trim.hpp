#pragma once
// Trimming of names the administrator typed, by the Unicode White_Space
// property rather than ASCII spaces only.

#include <string>
#include <string_view>

namespace zuvavir::desktop {

// `text` (UTF-8) without leading and trailing White_Space characters. Bytes
// that are not UTF-8 white space are never removed.
std::string_view trim_white_space(std::string_view text);

// Whether `text` holds a White_Space character or a control character
// (C0, DEL or C1) anywhere.
bool has_white_space_or_control(std::string_view text);

}  // namespace zuvavir::desktop
