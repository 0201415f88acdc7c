#pragma once

// Shared by the crypto suites: hex helpers and the published vector file.

#include <nlohmann/json.hpp>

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
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline const nlohmann::json& crypto_vectors() {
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
