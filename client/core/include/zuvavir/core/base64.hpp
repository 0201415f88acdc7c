#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvavir::core {

// Standard alphabet with '=' padding.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: standard alphabet only, padding required and canonical,
// non-zero trailing bits refused, nothing skipped. The error is a display text:
//   "invalid symbol {byte} at offset {n}"       a byte outside the alphabet, or a
//                                                '=' that is not final padding
//   "invalid length"                             a final group of one symbol
//   "invalid padding"                            missing, short or excess '='
//   "invalid last symbol {byte} at offset {n}"   the last symbol carries non-zero unused bits
// {byte} is the offending byte's value in decimal (61 for '='), {n} its offset
// from 0. The first fault in that order of checks is reported.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace zuvavir::core
