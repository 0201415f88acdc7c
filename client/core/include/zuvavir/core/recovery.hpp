#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "zuvavir/core/crypto.hpp"
#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

// The 31 symbols of a recovery code, in index order (no I, L, O, 0, 1).
inline constexpr std::string_view kRecoveryAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kRecoveryCodeSymbols = 30;
inline constexpr std::size_t kRecoveryCodeLength = 35;  // six groups of five joined by '-'

// Fills a batch with random bytes; tests inject their own.
using RandomByteSource = std::function<void(std::span<std::uint8_t>)>;

// A new code "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX" (text in a SecretString).
[[nodiscard]] SecretString generate_recovery_code();
[[nodiscard]] SecretString generate_recovery_code(const RandomByteSource& source);

// The ASCII letters and digits in order, letters upper-cased; all else dropped.
[[nodiscard]] SecretString normalize_recovery_code(std::string_view code);

// SHA-256 of HKDF-SHA256(normalised code, recovery-ticket label, 32): 32 bytes.
// Fails (KeyDerivation) only if the crypto library itself does.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> recovery_ticket_hash(std::string_view code);

// HKDF-SHA256(Argon2id(normalised code, salt, params), recovery-wrap label, 32).
[[nodiscard]] std::expected<SecretBytes, CryptoError> recovery_wrap_key(
    std::string_view code, std::span<const std::uint8_t> salt, const KdfParams& params);

}  // namespace zuvavir::core
