#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

// Argon2id cost triple; on the wire "memoryKiB", "iterations", "parallelism".
struct KdfParams {
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    bool operator==(const KdfParams&) const = default;
};

// What the console uses whenever it creates key material itself.
inline constexpr KdfParams kConsoleKdfParams{65536, 3, 4};

// The highest costs the console derives with when a server names them (in the
// unauthenticated pre-login answer, among others): far above its own, yet low
// enough that no answer can hold a core or gigabytes of memory for minutes.
inline constexpr KdfParams kMaxServerKdfParams{1'048'576, 16, 64};

// The lowest memory and passes the console derives with when a server names
// them: below them the authentication key sent at sign-in would let whoever
// answered the pre-login test password guesses almost for free. Lanes keep
// only Argon2's own bound (at least one), which derive_master_key checks.
inline constexpr KdfParams kMinServerKdfParams{16'384, 2, 1};

enum class ServerKdfCosts { Acceptable, AboveLimits, BelowLimits };

// Caps first: a server naming costs both too high and too low hears of the caps.
[[nodiscard]] constexpr ServerKdfCosts judge_server_kdf_costs(const KdfParams& params) {
    if (params.memory_kib > kMaxServerKdfParams.memory_kib || params.iterations > kMaxServerKdfParams.iterations ||
        params.parallelism > kMaxServerKdfParams.parallelism) {
        return ServerKdfCosts::AboveLimits;
    }
    if (params.memory_kib < kMinServerKdfParams.memory_kib || params.iterations < kMinServerKdfParams.iterations) {
        return ServerKdfCosts::BelowLimits;
    }
    return ServerKdfCosts::Acceptable;
}

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kMinSaltBytes = 8;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kWrappedKeyBytes = kNonceBytes + kKeyBytes + kTagBytes;  // 72
inline constexpr std::size_t kSealedKeyBytes = 32 + kTagBytes + kKeyBytes;            // 80

// Every client of the vault service and the server use these exact bytes.
inline constexpr std::string_view kEncryptionKeyLabel = "zuvavir/enc";
inline constexpr std::string_view kAuthenticationKeyLabel = "zuvavir/auth";
inline constexpr std::string_view kVaultKeyLabel = "zuvavir/vault-key";
inline constexpr std::string_view kPrivateKeyLabel = "zuvavir/private-key";
inline constexpr std::string_view kRecoveryTicketLabel = "zuvavir/recovery/ticket";
inline constexpr std::string_view kRecoveryWrapLabel = "zuvavir/recovery/wrap";

struct CryptoError {
    enum class Kind { KeyDerivation, Encryption, Decryption, InvalidInput };
    Kind kind = Kind::Decryption;
    std::string detail;  // only for InvalidInput

    static CryptoError key_derivation() { return {Kind::KeyDerivation, {}}; }
    static CryptoError encryption() { return {Kind::Encryption, {}}; }
    static CryptoError decryption() { return {Kind::Decryption, {}}; }
    static CryptoError invalid_input(std::string detail) { return {Kind::InvalidInput, std::move(detail)}; }
    bool operator==(const CryptoError&) const = default;
};

// "key derivation failed", "encryption failed",
// "decryption failed (wrong key or corrupted data)", "invalid input: {detail}".
[[nodiscard]] std::string crypto_error_text(const CryptoError& error);

struct Subkeys {
    SecretBytes encryption_key;      // wraps the vault key
    SecretBytes authentication_key;  // proves the client to the server
};

// Argon2id v19, 32-byte output, all lanes. Parameters outside parallelism
// 1..16,777,215, iterations >= 1, memory >= 8 KiB and >= 8 x parallelism, or a
// salt under 8 bytes give KeyDerivation without running anything.
[[nodiscard]] std::expected<SecretBytes, CryptoError> derive_master_key(
    std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, const KdfParams& params);
[[nodiscard]] std::expected<SecretBytes, CryptoError> derive_master_key(
    std::string_view password, std::span<const std::uint8_t> salt, const KdfParams& params);

// HKDF-SHA256 with no salt; the encryption and authentication labels as info.
// Fails (KeyDerivation) only if the crypto library itself does.
[[nodiscard]] std::expected<Subkeys, CryptoError> derive_subkeys(std::span<const std::uint8_t> master_key);

// HKDF-SHA256 (extract with no salt, then expand with `info`), `length` bytes.
[[nodiscard]] std::expected<SecretBytes, CryptoError> hkdf_sha256(
    std::span<const std::uint8_t> input_key, std::string_view info, std::size_t length);

// SHA-256 digest (32 bytes).
[[nodiscard]] std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes);

// XChaCha20-Poly1305 with the label as associated data:
// nonce (24) || ciphertext (32) || tag (16) = 72 bytes. The wrapping key and the
// plaintext key must be 32 bytes (else InvalidInput).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> wrap_key(
    std::span<const std::uint8_t> wrapping_key, std::string_view label, std::span<const std::uint8_t> plaintext_key);

// The plaintext, of any length (checking it is the caller's). An input under
// 40 bytes, a wrong key or label, or any altered byte: Decryption.
[[nodiscard]] std::expected<SecretBytes, CryptoError> unwrap_key(
    std::span<const std::uint8_t> wrapping_key, std::string_view label, std::span<const std::uint8_t> wrapped);

// unwrap_key with the vault-key label; the plaintext must be exactly 32 bytes.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_vault_key(
    std::span<const std::uint8_t> encryption_key, std::span<const std::uint8_t> wrapped);

// Sealed box to an X25519 public key: ephemeral public key (32) || tag (16) ||
// ciphertext (32) = 80 bytes. A public key not 32 bytes: InvalidInput
// "public key must be 32 bytes"; a key the box refuses (low order): Encryption.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> seal_to_public_key(
    std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> plaintext_key);

// Opens a sealed 32-byte key with the recipient's private key; anything else
// (wrong length, wrong key, damaged box) is Decryption.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_sealed(
    std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> sealed);

// X25519 public key of a 32-byte private key (clamping included).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> x25519_public_key(
    std::span<const std::uint8_t> private_key);

// 16 fresh random bytes.
[[nodiscard]] std::vector<std::uint8_t> random_salt();

// 32 fresh random bytes: a new vault key, folder key or X25519 private key.
[[nodiscard]] SecretBytes random_key();

// Fills `out` from the system random source.
void random_bytes(std::span<std::uint8_t> out) noexcept;

}  // namespace zuvavir::core
