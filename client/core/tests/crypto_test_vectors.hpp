/*
 * Reads crypto.json on first use, turns its hex fields into bytes and results back into hex, and
 * offers a separate HKDF to compare with. A missing file, a missing field or hex of odd length
 * throws, so gtest reports a failed test instead of comparing incomplete data.
 */
#pragma once

// Shared by the crypto suites: hex helpers and the published vector file.

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zuvavir::core::test {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length");
    }
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Each pair of digits becomes one byte, so "7f" gives 127.
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        // The high half of the byte comes first: 0x5a gives 5, then 10, written "5a". Letters are
        // lowercase, so expected strings must be too.
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// HKDF-SHA256 for one output block, built on libsodium's HMAC so the check does
// not rest on the library our code uses.
inline std::vector<std::uint8_t> reference_hkdf_sha256(std::span<const std::uint8_t> ikm, std::string_view info) {
    // Without a salt, HKDF uses as many zero bytes as the hash is long.
    const std::array<std::uint8_t, 32> zero_salt{};
    std::array<std::uint8_t, 32> prk{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, zero_salt.data(), zero_salt.size());
    crypto_auth_hmacsha256_update(&state, ikm.data(), ikm.size());
    crypto_auth_hmacsha256_final(&state, prk.data());
    std::vector<std::uint8_t> okm(32);
    // The first block has no earlier block to chain, so its input is just info followed by the
    // counter 1.
    const std::uint8_t counter = 1;
    crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(info.data()), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, okm.data());
    return okm;
}

inline const nlohmann::json& crypto_vectors() {
    // The static is set up once, and the reference stays valid until the program ends, so tests
    // may hold references into it.
    static const nlohmann::json vectors = [] {
        std::ifstream in(std::string(ZUVAVIR_VECTORS_DIR) + "/crypto.json");
        if (!in) {
            throw std::runtime_error("crypto.json not found under " ZUVAVIR_VECTORS_DIR);
        }
        return nlohmann::json::parse(in);
    }();
    return vectors;
}

inline std::vector<std::uint8_t> hex_field(const nlohmann::json& object, const char* key) {
    return from_hex(object.at(key).get<std::string>());
}

}  // namespace zuvavir::core::test
