/*
 * Derives, wraps and seals 32-byte keys with Argon2, OpenSSL and libsodium. A password becomes a
 * master key through Argon2id, and derive_subkeys splits that through HKDF into an encryption key
 * and an authentication key. Keys are then stored under another key with wrap_key and unwrap_key,
 * or handed to the holder of an X25519 private key with seal_to_public_key and open_sealed. A key
 * argument of the wrong size comes back as invalid input, while failed authentication gives one
 * plain decryption error. Secret results are returned in SecretBytes; wrapped, sealed and public
 * bytes are ordinary vectors.
 */
#include "zuvavir/core/crypto.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace zuvavir::core {
namespace {

// Argon2's own ceiling on lanes, 2^24 - 1.
constexpr std::uint32_t kMaxParallelism = 0xFFFFFF;
constexpr std::uint32_t kMinMemoryKib = 8;

// sodium_init is itself thread-safe, but running it once keeps the hot paths free of it.
bool sodium_ready() {
    // sodium_init returns 1 when the library was already running, which counts as ready too. A
    // failure is remembered and not tried again.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Argon2 counts its input lengths in 32 bits, so a larger size_t has to be turned away before the
// call.
bool fits_u32(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

// Argon2 needs at least 8 KiB for each lane: with 4 lanes, 32 KiB passes and 31 KiB fails.
// Checking first means bad parameters cost no memory or time.
bool kdf_params_valid(const KdfParams& params, std::size_t salt_size) {
    return params.parallelism >= 1 && params.parallelism <= kMaxParallelism && params.iterations >= 1 &&
           params.memory_kib >= kMinMemoryKib &&
           static_cast<std::uint64_t>(params.memory_kib) >= 8ULL * params.parallelism && salt_size >= kMinSaltBytes;
}

struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

// Fetched once; an EVP_KDF may be shared between threads.
EVP_KDF* hkdf_algorithm() {
    static const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    return kdf.get();
}

// A key argument of the wrong size is the caller's mistake, not damaged data.
std::optional<CryptoError> wrong_key_size(std::span<const std::uint8_t> key, std::string_view what) {
    if (key.size() == kKeyBytes) {
        return std::nullopt;
    }
    return CryptoError::invalid_input(std::string(what) + " must be 32 bytes");
}

// A view, not a copy: it is valid only while the text behind it lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string crypto_error_text(const CryptoError& error) {
    switch (error.kind) {
    case CryptoError::Kind::KeyDerivation:
        return "key derivation failed";
    case CryptoError::Kind::Encryption:
        return "encryption failed";
    case CryptoError::Kind::Decryption:
        // A failed tag cannot tell a wrong key from damaged data, so the message names both.
        return "decryption failed (wrong key or corrupted data)";
    case CryptoError::Kind::InvalidInput:
        return "invalid input: " + error.detail;
    }
    return "decryption failed (wrong key or corrupted data)";
}

// The same password, salt and parameters always give the same key, and a change to any of them
// gives another. The salt and parameters must therefore be kept for as long as the key is to be
// derived again. Every failure here has the same error kind.
std::expected<SecretBytes, CryptoError> derive_master_key(std::span<const std::uint8_t> password,
                                                          std::span<const std::uint8_t> salt,
                                                          const KdfParams& params) {
    if (!kdf_params_valid(params, salt.size()) || !fits_u32(password.size()) || !fits_u32(salt.size())) {
        return std::unexpected(CryptoError::key_derivation());
    }
    SecretBytes key(kKeyBytes);
    // libargon2 runs every lane, one thread each; it wipes its own working memory.
    const int rc = argon2id_hash_raw(params.iterations, params.memory_kib, params.parallelism, password.data(),
                                     password.size(), salt.data(), salt.size(), key.data(), key.size());
    if (rc != ARGON2_OK) {
        return std::unexpected(CryptoError::key_derivation());
    }
    return key;
}

// The bytes go in as they stand, without Unicode normalisation, so two encodings of one accented
// letter give different keys.
std::expected<SecretBytes, CryptoError> derive_master_key(std::string_view password,
                                                          std::span<const std::uint8_t> salt,
                                                          const KdfParams& params) {
    return derive_master_key(bytes_of(password), salt, params);
}

// Different info labels give unrelated keys from one input key. No salt is passed, which HKDF
// treats as a block of zeros. With SHA-256 the output can be at most 255 * 32 = 8160 bytes; a
// longer request fails in EVP_KDF_derive.
std::expected<SecretBytes, CryptoError> hkdf_sha256(std::span<const std::uint8_t> input_key, std::string_view info,
                                                    std::size_t length) {
    EVP_KDF* kdf = hkdf_algorithm();
    if (kdf == nullptr || length == 0) {
        return std::unexpected(CryptoError::key_derivation());
    }
    const std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf));
    if (!ctx) {
        return std::unexpected(CryptoError::key_derivation());
    }
    // OpenSSL wants a non-null key pointer even for empty input keying material.
    static const std::uint8_t empty = 0;
    // A writable array, because the parameter constructor takes a non-const pointer. The
    // parameters point to it and to the caller's buffers without copying, so all must live until
    // the derivation ends; the length 0 makes OpenSSL measure the string.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          const_cast<std::uint8_t*>(input_key.empty() ? &empty : input_key.data()),
                                          input_key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        return std::unexpected(CryptoError::key_derivation());
    }
    return out;
}

// The two labels are all that keeps the subkeys apart. Changing either one changes its key, and
// whatever was made with the old key would no longer match.
std::expected<Subkeys, CryptoError> derive_subkeys(std::span<const std::uint8_t> master_key) {
    auto encryption_key = hkdf_sha256(master_key, kEncryptionKeyLabel, kKeyBytes);
    if (!encryption_key) {
        return std::unexpected(encryption_key.error());
    }
    auto authentication_key = hkdf_sha256(master_key, kAuthenticationKeyLabel, kKeyBytes);
    if (!authentication_key) {
        return std::unexpected(authentication_key.error());
    }
    return Subkeys{std::move(*encryption_key), std::move(*authentication_key)};
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

// The result is nonce, ciphertext and tag in one run: 24 + 32 + 16 = 72 bytes for a 32-byte key.
// The label is authenticated but not stored, so unwrap_key must be given the same one, and a key
// wrapped for one purpose does not open under another's label.
std::expected<std::vector<std::uint8_t>, CryptoError> wrap_key(std::span<const std::uint8_t> wrapping_key,
                                                               std::string_view label,
                                                               std::span<const std::uint8_t> plaintext_key) {
    if (auto error = wrong_key_size(wrapping_key, "wrapping key")) {
        return std::unexpected(*error);
    }
    if (auto error = wrong_key_size(plaintext_key, "key")) {
        return std::unexpected(*error);
    }
    if (!sodium_ready()) {
        return std::unexpected(CryptoError::encryption());
    }
    std::vector<std::uint8_t> wrapped(kWrappedKeyBytes);
    // Each wrap draws a new nonce, since reusing one under the same key would break the cipher. At
    // 24 bytes it can be random without a counter, and wrapping the same key twice gives different
    // bytes.
    randombytes_buf(wrapped.data(), kNonceBytes);
    unsigned long long written = 0;
    // libsodium keeps its own copy of the key and cipher state and wipes both.
    const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
        wrapped.data() + kNonceBytes, &written, plaintext_key.data(), plaintext_key.size(),
        reinterpret_cast<const unsigned char*>(label.data()), label.size(), nullptr, wrapped.data(),
        wrapping_key.data());
    if (rc != 0 || written != kKeyBytes + kTagBytes) {
        return std::unexpected(CryptoError::encryption());
    }
    return wrapped;
}

// Accepts a plaintext of any length, so a caller that needs a 32-byte key has to check the size
// itself, as open_vault_key does.
std::expected<SecretBytes, CryptoError> unwrap_key(std::span<const std::uint8_t> wrapping_key, std::string_view label,
                                                   std::span<const std::uint8_t> wrapped) {
    if (auto error = wrong_key_size(wrapping_key, "wrapping key")) {
        return std::unexpected(*error);
    }
    // Guards the subtraction below: 39 bytes would leave 15 after the nonce, and 15 - 16 wraps
    // round to a huge size. Exactly 40 bytes is allowed and holds an empty plaintext.
    if (wrapped.size() < kNonceBytes + kTagBytes || !sodium_ready()) {
        return std::unexpected(CryptoError::decryption());
    }
    const auto nonce = wrapped.first(kNonceBytes);
    const auto sealed = wrapped.subspan(kNonceBytes);
    SecretBytes plaintext(sealed.size() - kTagBytes);
    unsigned long long written = 0;
    // The tag is checked in constant time before anything is decrypted.
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plaintext.data(), &written, nullptr, sealed.data(), sealed.size(),
        reinterpret_cast<const unsigned char*>(label.data()), label.size(), nonce.data(), wrapping_key.data());
    if (rc != 0 || written != plaintext.size()) {
        return std::unexpected(CryptoError::decryption());
    }
    return plaintext;
}

// Fixes the label, so a blob wrapped under the same key with any other label fails as a decryption
// error.
std::expected<SecretBytes, CryptoError> open_vault_key(std::span<const std::uint8_t> encryption_key,
                                                       std::span<const std::uint8_t> wrapped) {
    auto plaintext = unwrap_key(encryption_key, kVaultKeyLabel, wrapped);
    if (!plaintext) {
        return std::unexpected(plaintext.error());
    }
    // The tag was right but the content is no key; the caller sees the same error as for a wrong
    // key.
    if (plaintext->size() != kKeyBytes) {
        return std::unexpected(CryptoError::decryption());  // the buffer wipes itself
    }
    return std::move(*plaintext);
}

// The sender needs no key pair: a one-time key is made for each call and its public half is put in
// front, giving 32 + 32 + 16 = 80 bytes. The sender cannot open the result again, and it does not
// tell the receiver who sealed it.
std::expected<std::vector<std::uint8_t>, CryptoError> seal_to_public_key(std::span<const std::uint8_t> public_key,
                                                                         std::span<const std::uint8_t> plaintext_key) {
    if (auto error = wrong_key_size(public_key, "public key")) {
        return std::unexpected(*error);
    }
    if (auto error = wrong_key_size(plaintext_key, "key")) {
        return std::unexpected(*error);
    }
    if (!sodium_ready()) {
        return std::unexpected(CryptoError::encryption());
    }
    std::vector<std::uint8_t> sealed(kSealedKeyBytes);
    // Refuses a low-order public key (the shared secret would be all zeros);
    // wipes the ephemeral private key itself.
    if (crypto_box_seal(sealed.data(), plaintext_key.data(), plaintext_key.size(), public_key.data()) != 0) {
        return std::unexpected(CryptoError::encryption());
    }
    return sealed;
}

std::expected<SecretBytes, CryptoError> open_sealed(std::span<const std::uint8_t> private_key,
                                                    std::span<const std::uint8_t> sealed) {
    if (auto error = wrong_key_size(private_key, "private key")) {
        return std::unexpected(*error);
    }
    // Only a sealed 32-byte key is acceptable, so any other length fails before work.
    if (sealed.size() != kSealedKeyBytes || !sodium_ready()) {
        return std::unexpected(CryptoError::decryption());
    }
    // Opening needs the public key as well, because the nonce is a hash of the one-time and the
    // receiver's public keys. Deriving it from the private key rules out a pair that does not
    // match.
    SecretBytes public_key(crypto_box_PUBLICKEYBYTES);
    if (crypto_scalarmult_base(public_key.data(), private_key.data()) != 0) {
        return std::unexpected(CryptoError::decryption());
    }
    SecretBytes key(kKeyBytes);
    if (crypto_box_seal_open(key.data(), sealed.data(), sealed.size(), public_key.data(), private_key.data()) != 0) {
        return std::unexpected(CryptoError::decryption());
    }
    return key;
}

// Any 32 bytes will do as a private key, since X25519 clamps the scalar itself, so the output of
// random_key fits. The same private key always gives the same public key.
std::expected<std::vector<std::uint8_t>, CryptoError> x25519_public_key(std::span<const std::uint8_t> private_key) {
    if (auto error = wrong_key_size(private_key, "private key")) {
        return std::unexpected(*error);
    }
    if (!sodium_ready()) {
        return std::unexpected(CryptoError::encryption());
    }
    std::vector<std::uint8_t> public_key(crypto_scalarmult_BYTES);
    if (crypto_scalarmult_base(public_key.data(), private_key.data()) != 0) {
        return std::unexpected(CryptoError::encryption());
    }
    return public_key;
}

void random_bytes(std::span<std::uint8_t> out) noexcept {
    // An empty span may have a null pointer, so nothing is called for it.
    if (!out.empty()) {
        sodium_ready();
        randombytes_buf(out.data(), out.size());
    }
}

// A salt is no secret and is stored as it is, hence a plain vector where random_key uses
// SecretBytes.
std::vector<std::uint8_t> random_salt() {
    std::vector<std::uint8_t> salt(kSaltBytes);
    random_bytes(salt);
    return salt;
}

SecretBytes random_key() {
    SecretBytes key(kKeyBytes);
    // Filled in place, so no copy of the key is left in an ordinary buffer.
    random_bytes(key.span());
    return key;
}

}  // namespace zuvavir::core
