/*
 * Turns bytes into padded base64 and back, with a decoder that accepts exactly one spelling of
 * each byte string. The encoder takes whole groups of three bytes and then pads what is left. The
 * decoder checks symbols, length, padding and unused bits in that order before it writes a byte,
 * so an error never comes with partial output. Both rest on one alphabet, from which the reverse
 * table is built at compile time.
 */
#include "zuvavir/core/base64.hpp"

#include <array>
#include <string>

namespace zuvavir::core {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real table values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(std::uint8_t byte, std::size_t offset) {
    return "invalid symbol " + std::to_string(byte) + " at offset " + std::to_string(offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters, and empty input
    // needs 0.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A missing byte counts as zero, which leaves the unused bits clear as the decoder
        // demands: the single byte 0x4D becomes "TQ==".
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : kPad;
        out += kPad;
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    // Only a run of '=' at the very end can be padding; any '=' before it is a
    // stray symbol like any other byte outside the alphabet.
    std::size_t data_length = text.size();
    while (data_length > 0 && text[data_length - 1] == kPad) {
        --data_length;
    }
    const std::size_t padding = text.size() - data_length;

    for (std::size_t i = 0; i < data_length; ++i) {
        // Where char is signed, a byte of 0x80 or more would otherwise become a negative index.
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (kDecode[byte] == kInvalid) {
            return std::unexpected(invalid_symbol(byte, i));
        }
    }

    const std::size_t tail = data_length % 4;
    // One left-over symbol holds 6 bits, too few for a byte, so no encoder produces it.
    if (tail == 1) {
        return std::unexpected(std::string("invalid length"));
    }
    // Padding is required in full: a tail of 2 needs two '=', a tail of 3 needs one, and a tail of
    // 0 none, so "TQ" and "TQ=" both fail.
    if (padding != (4 - tail) % 4) {
        return std::unexpected(std::string("invalid padding"));
    }
    if (tail != 0) {
        // Two symbols carry one byte (4 bits unused), three carry two (2 unused).
        const std::uint8_t unused_mask = tail == 2 ? 0x0F : 0x03;
        const auto last = static_cast<std::uint8_t>(text[data_length - 1]);
        // Without this "TR==" would decode to the same byte as "TQ==": R is 17, and 17 & 0x0F is
        // 1, so it is refused.
        if ((kDecode[last] & unused_mask) != 0) {
            return std::unexpected("invalid last symbol " + std::to_string(last) + " at offset " +
                                   std::to_string(data_length - 1));
        }
    }

    std::vector<std::uint8_t> out;
    out.reserve(data_length / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        // Bits already written shift out at the top, and the cast below keeps only the low 8. Over
        // four symbols the pending count goes 6, 12 to 4, 10 to 2, 8 to 0.
        accumulator = (accumulator << 6) | kDecode[static_cast<std::uint8_t>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    return out;
}

}  // namespace zuvavir::core
