/*
 * Generates recovery codes from random bytes and derives two values from a code: a ticket hash and
 * a wrapping key. Both derivations normalise the code first, so case, dashes and spaces make no
 * difference, and they use separate HKDF labels. Only the wrapping key goes through the salted
 * derive_master_key step.
 */
#include "zuvavir/core/recovery.hpp"

#include <array>

namespace zuvavir::core {
namespace {

// About one byte in 32 is rejected, so a batch of 30 loses roughly one; the loop draws again while
// symbols are still missing.
constexpr std::size_t kBatchBytes = 30;
constexpr std::size_t kGroupSymbols = 5;
// 248 = 8 x 31: bytes above it would make the first symbols likelier.
constexpr std::uint8_t kLargestAcceptedByte = 247;

}  // namespace

SecretString generate_recovery_code() {
    return generate_recovery_code([](std::span<std::uint8_t> batch) { random_bytes(batch); });
}

// Writes go by index, so kRecoveryCodeLength must hold every symbol plus one dash between groups:
// 25 symbols would need 29 bytes.
SecretString generate_recovery_code(const RandomByteSource& source) {
    SecretString code(kRecoveryCodeLength);
    std::size_t symbols = 0;
    std::size_t length = 0;
    std::array<std::uint8_t, kBatchBytes> batch{};
    while (symbols < kRecoveryCodeSymbols) {
        source(batch);
        for (const std::uint8_t byte : batch) {
            if (byte > kLargestAcceptedByte) {
                continue;
            }
            // Tested before a symbol is written, so a dash comes ahead of the 6th and 11th symbols
            // and never at the end.
            if (symbols > 0 && symbols % kGroupSymbols == 0) {
                code.data()[length++] = '-';
            }
            code.data()[length++] = static_cast<std::uint8_t>(kRecoveryAlphabet[byte % kRecoveryAlphabet.size()]);
            if (++symbols == kRecoveryCodeSymbols) {
                break;
            }
        }
    }
    secure_wipe(batch);
    return code;
}

SecretString normalize_recovery_code(std::string_view code) {
    // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so dropping every
    // non-ASCII byte drops exactly the non-ASCII characters.
    std::size_t kept = 0;
    // Counting first lets the buffer be allocated once at its exact size, so this test must accept
    // the same characters as the second loop. "ab-12 c" keeps 5 and becomes "AB12C".
    for (const char c : code) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        kept += (digit || letter) ? 1 : 0;
    }
    SecretString normalized(kept);
    std::size_t at = 0;
    for (const char c : code) {
        if (c >= 'a' && c <= 'z') {
            normalized.data()[at++] = static_cast<std::uint8_t>(c - 'a' + 'A');
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            normalized.data()[at++] = static_cast<std::uint8_t>(c);
        }
    }
    return normalized;
}

std::expected<std::vector<std::uint8_t>, CryptoError> recovery_ticket_hash(std::string_view code) {
    const SecretString normalized = normalize_recovery_code(code);
    auto ticket = hkdf_sha256(normalized.span(), kRecoveryTicketLabel, kKeyBytes);
    if (!ticket) {
        return std::unexpected(ticket.error());
    }
    return sha256(ticket->span());
}

std::expected<SecretBytes, CryptoError> recovery_wrap_key(std::string_view code, std::span<const std::uint8_t> salt,
                                                          const KdfParams& params) {
    const SecretString normalized = normalize_recovery_code(code);
    auto stretched = derive_master_key(normalized.span(), salt, params);
    if (!stretched) {
        // Whatever made the stretching fail, the caller sees a key derivation error.
        return std::unexpected(CryptoError::key_derivation());
    }
    return hkdf_sha256(stretched->span(), kRecoveryWrapLabel, kKeyBytes);
}

}  // namespace zuvavir::core
