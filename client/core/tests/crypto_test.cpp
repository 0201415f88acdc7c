/*
 * Pins down the core crypto functions from three sides: stored vectors, libargon2, libsodium and
 * OpenSSL called directly, and properties such as fresh nonces and refusal of altered input.
 * Inputs come from crypto.json through the helpers in the test header, or from random bytes drawn
 * by the fixtures. Failures arrive as std::expected errors, so the tests check the kind or text of
 * the error as well as the fact of refusal. Suites that call libsodium themselves run on
 * SodiumTest, whose set-up must come before the first random draw. WrapTest and SealTest build on
 * it and give each test new keys.
 */
#include "zuvavir/core/crypto.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <set>

#include "crypto_test_vectors.hpp"

namespace zuvavir::core {
namespace {

using test::bytes_of;
using test::crypto_vectors;
using test::from_hex;
using test::hex_field;
using test::to_hex;

// std::span has no equality operator, so results are copied into vectors before gtest compares
// them.
std::vector<std::uint8_t> vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Base fixture for the tests that call libsodium directly. WrapTest and SealTest inherit its suite
// set-up, which gtest runs before their own SetUp draws random bytes.
class SodiumTest : public ::testing::Test {
protected:
    // sodium_init gives 0 the first time, 1 when the library is already initialised and a negative
    // value on failure. Several suites share one process, so 1 is a normal result here.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

// ---- Argon2id ----

TEST(Argon2Library, Rfc9106Section53WithSecretAndAssociatedData) {
    // This test drives libargon2 alone. The vector needs a secret and associated data, and
    // derive_master_key has no parameter for either.
    const auto& v = crypto_vectors().at("argon2id_rfc9106_5_3");
    auto password = hex_field(v, "password_hex");
    auto salt = hex_field(v, "salt_hex");
    auto secret = hex_field(v, "secret_hex");
    auto ad = hex_field(v, "ad_hex");
    std::array<std::uint8_t, 32> out{};
    // Value-initialising the context leaves its flags at zero and its allocator callbacks null, so
    // the library uses its own memory handling.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = out.size();
    ctx.pwd = password.data();
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = salt.data();
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = secret.data();
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = ad.data();
    ctx.adlen = static_cast<std::uint32_t>(ad.size());
    ctx.t_cost = v.at("iterations").get<std::uint32_t>();
    ctx.m_cost = v.at("memory_kib").get<std::uint32_t>();
    ctx.lanes = v.at("parallelism").get<std::uint32_t>();
    // The result depends on the number of lanes, not on the number of threads that fill them.
    // Matching the two only lets the lanes run in parallel.
    ctx.threads = ctx.lanes;
    // The version goes into the hash, so the older Argon2 version would give a different output
    // from the same inputs.
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(to_hex(out), v.at("out_hex").get<std::string>());
}

TEST(DeriveMasterKey, MatchesIndependentlyComputedValues) {
    for (const auto& v : crypto_vectors().at("argon2id")) {
        // KdfParams is filled in the order memory, iterations, lanes. Swapping the first two would
        // still compile and would derive a different key.
        const KdfParams params{v.at("memory_kib"), v.at("iterations"), v.at("parallelism")};
        auto key = derive_master_key(v.at("password_utf8").get<std::string>(), hex_field(v, "salt_hex"), params);
        ASSERT_TRUE(key.has_value()) << v.dump();
        EXPECT_EQ(to_hex(key->span()), v.at("out_hex").get<std::string>()) << v.dump();
    }
}

TEST(DeriveMasterKey, FourLanesEqualLibargon2CalledDirectly) {
    const std::string password = "correct horse battery staple";
    const auto salt = bytes_of("0123456789abcdef");
    // The first set is cheap, with 64 KiB being twice the 32 KiB minimum for four lanes. The
    // second is the one the console really uses.
    for (const KdfParams params : {KdfParams{64, 2, 4}, kConsoleKdfParams}) {
        std::array<std::uint8_t, 32> direct{};
        // libargon2 takes the iterations before the memory, the reverse of the field order in
        // KdfParams.
        ASSERT_EQ(argon2id_hash_raw(params.iterations, params.memory_kib, params.parallelism, password.data(),
                                    password.size(), salt.data(), salt.size(), direct.data(), direct.size()),
                  ARGON2_OK);
        auto ours = derive_master_key(password, salt, params);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(vec(ours->span()), vec(direct)) << params.memory_kib;
    }
}

TEST(DeriveMasterKey, DeterministicAndSensitiveToEveryInput) {
    // 32 KiB is the least memory four lanes may have (8 x 4), which keeps the five derivations
    // below cheap.
    const KdfParams params{32, 1, 4};
    const auto salt = bytes_of("saltsalt");
    auto a = derive_master_key("pw", salt, params);
    auto b = derive_master_key("pw", salt, params);
    auto other_password = derive_master_key("pW", salt, params);
    // The changed password and the changed salt each differ from the original in the case of one
    // letter, that is, in a single bit.
    auto other_salt = derive_master_key("pw", bytes_of("saltsalT"), params);
    // Two lanes need only 16 KiB, so 32 KiB stays valid and the lane count is the one thing that
    // changes.
    auto other_lanes = derive_master_key("pw", salt, KdfParams{32, 1, 2});
    // This must be an ASSERT, because the lines below dereference all five results.
    ASSERT_TRUE(a && b && other_password && other_salt && other_lanes);
    EXPECT_EQ(a->size(), kKeyBytes);
    EXPECT_EQ(vec(a->span()), vec(b->span()));
    EXPECT_NE(vec(a->span()), vec(other_password->span()));
    EXPECT_NE(vec(a->span()), vec(other_salt->span()));
    EXPECT_NE(vec(a->span()), vec(other_lanes->span()));
}

TEST(DeriveMasterKey, ParameterLimits) {
    // One set of costs with a salt length, and whether derivation should accept it.
    struct Case {
        KdfParams params;
        std::size_t salt_size;
        bool ok;
    };
    // Accepted input needs a salt of at least 8 bytes, at least one pass, 1 to 0xFFFFFF lanes and
    // at least 8 KiB for each lane. For example, four lanes need 32 KiB, so 32 passes and 31
    // fails. The largest lane count would need 16777215 x 8 = 134217720 KiB, far above the 8 KiB
    // offered.
    const Case cases[] = {
        {{32, 1, 4}, 8, true},           // smallest memory for four lanes, shortest salt
        {{8, 1, 1}, 8, true},            // smallest memory at all
        {{32, 1, 4}, 7, false},          // salt one byte short
        {{32, 1, 0}, 8, false},          // no lanes
        {{32, 0, 4}, 8, false},          // no passes
        {{7, 1, 1}, 8, false},           // under 8 KiB
        {{31, 1, 4}, 8, false},          // under 8 x lanes
        {{8, 1, 0xFFFFFF}, 8, false},    // largest lane count, far too little memory
        {{64, 1, 0x1000000}, 8, false},  // one lane too many
        {{0, 1, 1}, 8, false},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> salt(c.salt_size, 0x5a);
        auto key = derive_master_key("x", salt, c.params);
        // The costs are printed on failure, since the cases have no names of their own.
        EXPECT_EQ(key.has_value(), c.ok) << c.params.memory_kib << "/" << c.params.iterations << "/"
                                         << c.params.parallelism << " salt " << c.salt_size;
        if (!c.ok) {
            // The EXPECT above lets the test run on after a mismatch. This ASSERT stops it before
            // error() is read from a result that holds a key.
            ASSERT_FALSE(key.has_value());
            // Every refused case gives the same error, so a caller cannot learn from it which
            // limit was broken.
            EXPECT_EQ(key.error(), CryptoError::key_derivation());
            EXPECT_EQ(crypto_error_text(key.error()), "key derivation failed");
        }
    }
}

TEST(DeriveMasterKey, EmptyPasswordIsAllowed) {
    std::array<std::uint8_t, 32> direct{};
    const auto salt = bytes_of("saltsalt");
    // Passes, memory and lanes are 1, 32 and 4 here, the same costs as KdfParams{32, 1, 4} below.
    // libargon2 accepts a null password as long as its length is zero.
    ASSERT_EQ(argon2id_hash_raw(1, 32, 4, nullptr, 0, salt.data(), salt.size(), direct.data(), direct.size()),
              ARGON2_OK);
    // A default-constructed string_view has a null data pointer as well as no length, so this
    // covers the null case too and not just an empty string literal.
    auto key = derive_master_key(std::string_view(), salt, KdfParams{32, 1, 4});
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(vec(key->span()), vec(direct));
}

// ---- HKDF, SHA-256 ----

TEST(Hkdf, Rfc5869Case3) {
    // This case has neither salt nor info. Its 42-byte output is longer than one 32-byte HMAC
    // block, so it also covers the step that chains a second block, which reference_hkdf_sha256
    // does not compute.
    const auto& v = crypto_vectors().at("hkdf_sha256_rfc5869_case3");
    const auto okm = hex_field(v, "okm_hex");
    auto out = hkdf_sha256(hex_field(v, "ikm_hex"), "", okm.size());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(vec(out->span()), okm);
}

TEST_F(SodiumTest, HkdfMatchesAnHmacBuiltReference) {
    // The key material is the message of HKDF's first HMAC, not its key. SHA-256 works in 64-byte
    // blocks, so 64 and 65 sit on either side of a block boundary, and 200 spans several.
    for (const std::size_t ikm_size : {0, 1, 32, 64, 65, 200}) {
        std::vector<std::uint8_t> ikm(ikm_size);
        // An empty vector's data() may be null, which libsodium declares it never takes.
        if (!ikm.empty()) randombytes_buf(ikm.data(), ikm.size());
        // The empty info checks that the counter byte alone is hashed in the expand step. The two
        // labels check that info is placed before it.
        for (const std::string_view info : {std::string_view(), kRecoveryTicketLabel, kPrivateKeyLabel}) {
            auto out = hkdf_sha256(ikm, info, 32);
            ASSERT_TRUE(out.has_value()) << ikm_size;
            EXPECT_EQ(vec(out->span()), test::reference_hkdf_sha256(ikm, info)) << ikm_size << " " << info;
        }
    }
}

TEST(DeriveSubkeys, MatchesIndependentlyComputedValuesWithTheLabels) {
    const auto& v = crypto_vectors().at("subkeys");
    // The labels stored with the vector are compared first, so a renamed label shows up as such
    // and not just as two wrong keys.
    EXPECT_EQ(v.at("enc_info").get<std::string>(), kEncryptionKeyLabel);
    EXPECT_EQ(v.at("auth_info").get<std::string>(), kAuthenticationKeyLabel);
    auto subkeys = derive_subkeys(hex_field(v, "master_hex"));
    ASSERT_TRUE(subkeys.has_value());
    // Both keys come from one master key and differ only through their labels. Checking each
    // against its own value would catch the two being swapped.
    EXPECT_EQ(to_hex(subkeys->encryption_key.span()), v.at("enc_hex").get<std::string>());
    EXPECT_EQ(to_hex(subkeys->authentication_key.span()), v.at("auth_hex").get<std::string>());
}

TEST(Labels, ExactBytesAndLengths) {
    // A label is an input to the derivation or to the authentication tag. Changing one byte would
    // make keys and wraps created under the old label unusable, so the literals are spelled out
    // here.
    EXPECT_EQ(kEncryptionKeyLabel, "zuvavir/enc");
    EXPECT_EQ(kAuthenticationKeyLabel, "zuvavir/auth");
    EXPECT_EQ(kVaultKeyLabel, "zuvavir/vault-key");
    EXPECT_EQ(kPrivateKeyLabel, "zuvavir/private-key");
    EXPECT_EQ(kRecoveryTicketLabel, "zuvavir/recovery/ticket");
    EXPECT_EQ(kRecoveryWrapLabel, "zuvavir/recovery/wrap");
    // The prefix "zuvavir/" is 8 bytes, so "enc" gives 8 + 3 = 11 and "vault-key" gives 8 + 9 =
    // 17. The list below must keep the same order.
    const std::array lengths{kEncryptionKeyLabel.size(),  kAuthenticationKeyLabel.size(), kVaultKeyLabel.size(),
                             kPrivateKeyLabel.size(),     kRecoveryTicketLabel.size(),    kRecoveryWrapLabel.size()};
    EXPECT_EQ(lengths, (std::array<std::size_t, 6>{11, 12, 17, 19, 23, 21}));
}

TEST_F(SodiumTest, Sha256AbcAndAgreementWithOpenSsl) {
    EXPECT_EQ(to_hex(sha256(bytes_of("abc"))), crypto_vectors().at("sha256_abc_hex").get<std::string>());
    // SHA-256 padding adds at least 9 bytes. With 55 bytes of data that makes 64 and fills one
    // block exactly, while 56 makes 65 and forces a second block.
    for (const std::size_t size : {0, 1, 55, 56, 64, 1000}) {
        std::vector<std::uint8_t> data(size);
        if (!data.empty()) randombytes_buf(data.data(), data.size());
        std::array<std::uint8_t, SHA256_DIGEST_LENGTH> expected{};
        SHA256(data.data(), data.size(), expected.data());
        EXPECT_EQ(sha256(data), vec(expected)) << size;
    }
}

// ---- Key wrapping ----

TEST(UnwrapKey, DraftXChaChaVectorA31) {
    const auto& v = crypto_vectors().at("xchacha20poly1305_draft_a_3_1");
    // unwrap_key expects the nonce first, followed by the ciphertext and its tag. The vector
    // stores the nonce apart from the rest, so the two are joined here.
    auto wrapped = hex_field(v, "nonce_hex");
    const auto sealed = hex_field(v, "ciphertext_and_tag_hex");
    wrapped.insert(wrapped.end(), sealed.begin(), sealed.end());
    const auto ad = hex_field(v, "ad_hex");
    // The label is authenticated as associated data, so the vector's associated data can be passed
    // in its place. A string_view carries its length, so zero bytes in it would do no harm.
    const std::string_view label(reinterpret_cast<const char*>(ad.data()), ad.size());
    // The message goes through because unwrap_key puts no 32-byte rule on the plaintext.
    auto plaintext = unwrap_key(hex_field(v, "key_hex"), label, wrapped);
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(plaintext->view(), v.at("plaintext_utf8").get<std::string>());
}

TEST(OpenVaultKey, IndependentlyWrappedVaultKey) {
    const auto& v = crypto_vectors().at("wrap_vault_key");
    // open_vault_key takes no label argument. The vector therefore has to be wrapped under
    // kVaultKeyLabel, and this line confirms it.
    EXPECT_EQ(v.at("label").get<std::string>(), kVaultKeyLabel);
    auto key = open_vault_key(hex_field(v, "enc_key_hex"), hex_field(v, "wrapped_hex"));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(to_hex(key->span()), v.at("vault_key_hex").get<std::string>());
}

// Gives each test its own random wrapping key and 32-byte plaintext, since gtest builds a new
// fixture object for every test.
class WrapTest : public SodiumTest {
protected:
    void SetUp() override {
        randombytes_buf(wrapping_key.data(), wrapping_key.size());
        randombytes_buf(plain.data(), plain.size());
    }

    // A wrap made with libsodium directly, of any plaintext length.
    std::vector<std::uint8_t> sodium_wrap(std::span<const std::uint8_t> plaintext, std::string_view label) const {
        // The layout is nonce, ciphertext, tag. The cipher does not change the length of the data,
        // so a 32-byte key takes 24 + 32 + 16 = 72 bytes.
        std::vector<std::uint8_t> out(kNonceBytes + plaintext.size() + kTagBytes);
        // The nonce is written into the front of the buffer first, because the encryption below
        // reads it from there.
        randombytes_buf(out.data(), kNonceBytes);
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceBytes, nullptr, plaintext.data(),
                                                   plaintext.size(),
                                                   reinterpret_cast<const unsigned char*>(label.data()),
                                                   label.size(), nullptr, out.data(), wrapping_key.data());
        // Unlike wrap_key, which refuses a plaintext that is not 32 bytes, this helper can produce
        // authentic wraps of other lengths.
        return out;
    }

    std::array<std::uint8_t, 32> wrapping_key{};
    std::array<std::uint8_t, 32> plain{};
};

TEST_F(WrapTest, RoundTripWithFreshNonces) {
    auto first = wrap_key(wrapping_key, kVaultKeyLabel, plain);
    // The inputs are the same as for the first wrap, so only a new nonce can make the results
    // differ. Reusing a nonce under one key would repeat the key stream.
    auto second = wrap_key(wrapping_key, kVaultKeyLabel, plain);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), kWrappedKeyBytes);
    EXPECT_NE(*first, *second);
    // Both wraps have to open, which shows that the nonce needed for opening travels inside the
    // wrap.
    for (const auto& wrapped : {*first, *second}) {
        auto opened = open_vault_key(wrapping_key, wrapped);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(vec(opened->span()), vec(plain));
    }
}

TEST_F(WrapTest, OpensWithLibsodiumDirectly) {
    auto wrapped = wrap_key(wrapping_key, kPrivateKeyLabel, plain);
    ASSERT_TRUE(wrapped.has_value());
    std::array<std::uint8_t, 32> out{};
    unsigned long long out_len = 0;
    // The length passed here covers ciphertext and tag, 72 - 24 = 48 bytes, and libsodium reports
    // 48 - 16 = 32 bytes of plaintext. The label has to be given byte for byte, or the tag would
    // not match.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                  out.data(), &out_len, nullptr, wrapped->data() + kNonceBytes, wrapped->size() - kNonceBytes,
                  reinterpret_cast<const unsigned char*>(kPrivateKeyLabel.data()), kPrivateKeyLabel.size(),
                  wrapped->data(), wrapping_key.data()),
              0);
    EXPECT_EQ(out_len, 32u);
    EXPECT_EQ(out, plain);
}

TEST_F(WrapTest, LabelsAndKeysAreNotInterchangeable) {
    // Key and plaintext are the same in both wraps, so the refusals below can only come from the
    // label.
    auto as_vault = wrap_key(wrapping_key, kVaultKeyLabel, plain);
    auto as_private = wrap_key(wrapping_key, kPrivateKeyLabel, plain);
    ASSERT_TRUE(as_vault && as_private);
    EXPECT_EQ(unwrap_key(wrapping_key, kPrivateKeyLabel, *as_vault).error(), CryptoError::decryption());
    EXPECT_EQ(unwrap_key(wrapping_key, kVaultKeyLabel, *as_private).error(), CryptoError::decryption());
    // open_vault_key supplies the vault label itself, so a wrapped private key cannot be taken for
    // a vault key even under the right wrapping key.
    EXPECT_EQ(open_vault_key(wrapping_key, *as_private).error(), CryptoError::decryption());
    auto other_key = wrapping_key;
    // A single changed bit in the wrapping key is enough to make the tag check fail.
    other_key[0] ^= 1;
    EXPECT_EQ(open_vault_key(other_key, *as_vault).error(), CryptoError::decryption());
    // Opening the same wrap under its own label shows that it was valid all along and that the
    // label alone caused the refusals.
    auto opened = unwrap_key(wrapping_key, kPrivateKeyLabel, *as_private);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(vec(opened->span()), vec(plain));
}

TEST_F(WrapTest, EveryFlippedBitIsRefused) {
    auto wrapped = wrap_key(wrapping_key, kVaultKeyLabel, plain);
    ASSERT_TRUE(wrapped.has_value());
    // The loops cover 72 x 8 = 576 single-bit changes. Bytes 0 to 23 are the nonce, 24 to 55 the
    // ciphertext and 56 to 71 the tag, so each part is shown to be authenticated.
    for (std::size_t byte = 0; byte < wrapped->size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            // A new copy for each round keeps the damage to exactly one bit.
            auto damaged = *wrapped;
            damaged[byte] ^= static_cast<std::uint8_t>(1 << bit);
            auto opened = open_vault_key(wrapping_key, damaged);
            ASSERT_FALSE(opened.has_value()) << byte << ":" << bit;
            EXPECT_EQ(opened.error(), CryptoError::decryption());
        }
    }
}

TEST_F(WrapTest, UnwrapLengths) {
    auto wrapped = wrap_key(wrapping_key, kVaultKeyLabel, plain);
    ASSERT_TRUE(wrapped.has_value());
    // The sizes follow the layout: 23 and 24 surround a bare nonce, 39 and 40 surround nonce plus
    // tag, and 71 is one byte short of a full wrap. At 40 there is room for a tag over an empty
    // plaintext, so the refusal has to come from the tag check and not from the length.
    for (const std::size_t size : {0, 1, 23, 24, 25, 39, 40, 71}) {
        const std::vector<std::uint8_t> truncated(wrapped->begin(), wrapped->begin() + static_cast<long>(size));
        EXPECT_EQ(unwrap_key(wrapping_key, kVaultKeyLabel, truncated).error(), CryptoError::decryption()) << size;
        EXPECT_EQ(open_vault_key(wrapping_key, truncated).error(), CryptoError::decryption()) << size;
    }
    // The tag is taken from the last 16 bytes, so an extra byte at the end shifts it and nothing
    // matches.
    auto longer = *wrapped;
    longer.push_back(0);
    EXPECT_EQ(open_vault_key(wrapping_key, longer).error(), CryptoError::decryption());
}

TEST_F(WrapTest, PlaintextLengthIsTheCallersToCheck) {
    // Size 0 gives a valid 40-byte wrap that opens to an empty plaintext, unlike the truncated 40
    // bytes in UnwrapLengths. 31 and 33 lie on either side of a real key.
    for (const std::size_t size : {0, 16, 31, 33, 64}) {
        std::vector<std::uint8_t> plaintext(size, 0x42);
        const auto wrapped = sodium_wrap(plaintext, kVaultKeyLabel);
        auto unwrapped = unwrap_key(wrapping_key, kVaultKeyLabel, wrapped);
        ASSERT_TRUE(unwrapped.has_value()) << size;
        EXPECT_EQ(vec(unwrapped->span()), plaintext);
        // The same authentic wrap is refused here because a vault key must be 32 bytes. The caller
        // sees the ordinary decryption error, not one about length.
        EXPECT_EQ(open_vault_key(wrapping_key, wrapped).error(), CryptoError::decryption()) << size;
    }
}

TEST_F(WrapTest, WrongSizedKeysAreInvalidInput) {
    // One byte too short and one too long, so a check in only one direction would not pass.
    const std::vector<std::uint8_t> short_key(31), long_key(33);
    for (const auto& bad : {short_key, long_key}) {
        auto wrapped = wrap_key(bad, kVaultKeyLabel, plain);
        ASSERT_FALSE(wrapped.has_value());
        EXPECT_EQ(crypto_error_text(wrapped.error()), "invalid input: wrapping key must be 32 bytes");
        // The wrapping key is valid this time, and the text names the other argument, so a caller
        // can tell which of the two was wrong.
        auto of_bad_plaintext = wrap_key(wrapping_key, kVaultKeyLabel, bad);
        ASSERT_FALSE(of_bad_plaintext.has_value());
        EXPECT_EQ(crypto_error_text(of_bad_plaintext.error()), "invalid input: key must be 32 bytes");
        // 72 bytes is the proper length for a wrapped key, which leaves the wrapping key as the
        // only input of the wrong size.
        EXPECT_EQ(unwrap_key(bad, kVaultKeyLabel, std::vector<std::uint8_t>(72)).error().kind,
                  CryptoError::Kind::InvalidInput);
    }
}

// ---- X25519 and sealed boxes ----

TEST_F(SodiumTest, X25519Rfc7748Section61) {
    const auto& v = crypto_vectors().at("x25519_rfc7748_6_1");
    auto alice = x25519_public_key(hex_field(v, "alice_private_hex"));
    auto bob = x25519_public_key(hex_field(v, "bob_private_hex"));
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(to_hex(*alice), v.at("alice_public_hex").get<std::string>());
    EXPECT_EQ(to_hex(*bob), v.at("bob_public_hex").get<std::string>());
    std::array<std::uint8_t, 32> shared{};
    // libsodium computes the shared secret from our derived public key, so the key is shown to
    // work in an exchange as well as to match the stored bytes.
    ASSERT_EQ(crypto_scalarmult(shared.data(), hex_field(v, "alice_private_hex").data(), bob->data()), 0);
    EXPECT_EQ(to_hex(shared), v.at("shared_hex").get<std::string>());
    // A private key of 31 bytes is reported as invalid input instead of being padded.
    EXPECT_EQ(x25519_public_key(std::vector<std::uint8_t>(31)).error().kind, CryptoError::Kind::InvalidInput);
}

// Gives each test a new recipient key pair and a random 32-byte payload to seal.
class SealTest : public SodiumTest {
protected:
    void SetUp() override {
        crypto_box_keypair(public_key.data(), private_key.data());
        randombytes_buf(plain.data(), plain.size());
    }
    std::array<std::uint8_t, 32> public_key{}, private_key{}, plain{};
};

TEST_F(SealTest, RoundTripGivesAFreshBoxEachTime) {
    // Each seal creates its own ephemeral key pair, so equal inputs give different boxes. A box
    // holds the 32-byte ephemeral public key, 32 bytes of ciphertext and a 16-byte tag, 80 in all.
    auto first = seal_to_public_key(public_key, plain);
    auto second = seal_to_public_key(public_key, plain);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), kSealedKeyBytes);
    EXPECT_NE(*first, *second);
    for (const auto& box : {*first, *second}) {
        auto opened = open_sealed(private_key, box);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(vec(opened->span()), vec(plain));
    }
}

TEST_F(SealTest, InteroperatesWithLibsodiumBothWays) {
    std::vector<std::uint8_t> theirs(kSealedKeyBytes);
    // First direction: libsodium seals and our code opens. The second half reverses the roles, so
    // an error made the same way on both of our sides could not hide.
    ASSERT_EQ(crypto_box_seal(theirs.data(), plain.data(), plain.size(), public_key.data()), 0);
    auto opened = open_sealed(private_key, theirs);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(vec(opened->span()), vec(plain));

    auto ours = seal_to_public_key(public_key, plain);
    ASSERT_TRUE(ours.has_value());
    std::array<std::uint8_t, 32> out{};
    // libsodium wants the recipient's public key as well as the private one, whereas open_sealed
    // is given the private key alone.
    ASSERT_EQ(crypto_box_seal_open(out.data(), ours->data(), ours->size(), public_key.data(), private_key.data()), 0);
    EXPECT_EQ(out, plain);
}

TEST_F(SealTest, PublicKeyFromPrivateKeyMatchesTheKeyPair) {
    // The nonce of a sealed box depends on the recipient's public key, so opening a box from the
    // private key alone relies on this derivation being right.
    auto derived = x25519_public_key(private_key);
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(*derived, vec(public_key));
}

TEST_F(SealTest, WrongSizedPublicKeyIsInvalidInput) {
    for (const std::size_t size : {0, 31, 33}) {
        auto box = seal_to_public_key(std::vector<std::uint8_t>(size, 9), plain);
        ASSERT_FALSE(box.has_value()) << size;
        EXPECT_EQ(box.error(), CryptoError::invalid_input("public key must be 32 bytes"));
        EXPECT_EQ(crypto_error_text(box.error()), "invalid input: public key must be 32 bytes");
    }
    // The payload is held to 32 bytes as well, so a caller cannot seal something that open_sealed
    // would later refuse.
    EXPECT_EQ(seal_to_public_key(public_key, std::vector<std::uint8_t>(31)).error().kind,
              CryptoError::Kind::InvalidInput);
}

// Points of small order on Curve25519: sealing to them would give a shared
// secret anyone can compute.
const char* const kLowOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST_F(SealTest, LowOrderPublicKeysAreRefused) {
    // X25519 clamps private scalars to multiples of 8, which cancels points of small order and
    // leaves the same shared secret whichever private key is used.
    for (const char* point : kLowOrderPoints) {
        auto box = seal_to_public_key(from_hex(point), plain);
        ASSERT_FALSE(box.has_value()) << point;
        // The points have the right length, so they pass the size check and the refusal is an
        // encryption error, not invalid input.
        EXPECT_EQ(box.error(), CryptoError::encryption());
        EXPECT_EQ(crypto_error_text(box.error()), "encryption failed");
    }
}

TEST_F(SealTest, BoxWithALowOrderEphemeralKeyDoesNotOpen) {
    // Starting from a genuine box keeps the total length right, so a refusal below cannot be a
    // matter of size.
    auto box = seal_to_public_key(public_key, plain);
    ASSERT_TRUE(box.has_value());
    for (const char* point : kLowOrderPoints) {
        auto forged = *box;
        const auto ephemeral = from_hex(point);
        // Only the first 32 bytes, the ephemeral public key, are replaced. Ciphertext and tag stay
        // as they were.
        std::copy(ephemeral.begin(), ephemeral.end(), forged.begin());
        EXPECT_EQ(open_sealed(private_key, forged).error(), CryptoError::decryption()) << point;
    }
}

TEST_F(SealTest, OpenLengthsAndPayloadSizes) {
    auto box = seal_to_public_key(public_key, plain);
    ASSERT_TRUE(box.has_value());
    // 32 is the ephemeral key alone, 47 is one byte short of key plus tag, 48 is the size of a box
    // with an empty payload, and 79 lacks the last byte.
    for (const std::size_t size : {0, 32, 33, 47, 48, 79}) {
        const std::vector<std::uint8_t> truncated(box->begin(), box->begin() + static_cast<long>(size));
        EXPECT_EQ(open_sealed(private_key, truncated).error(), CryptoError::decryption()) << size;
    }
    auto longer = *box;
    longer.push_back(0);
    EXPECT_EQ(open_sealed(private_key, longer).error(), CryptoError::decryption());

    // Valid boxes whose payload is not a 32-byte key.
    for (const std::size_t payload : {0, 31, 33}) {
        // These boxes are 48, 79 and 81 bytes long and authentic, so libsodium itself would open
        // them. open_sealed still refuses them, because the payload must be a 32-byte key.
        std::vector<std::uint8_t> message(payload, 0x11), sealed(payload + crypto_box_SEALBYTES);
        ASSERT_EQ(crypto_box_seal(sealed.data(), message.data(), message.size(), public_key.data()), 0);
        EXPECT_EQ(open_sealed(private_key, sealed).error(), CryptoError::decryption()) << payload;
    }
}

TEST_F(SealTest, OtherRecipientAndEveryFlippedBitAreRefused) {
    std::array<std::uint8_t, 32> other_public{}, other_private{};
    crypto_box_keypair(other_public.data(), other_private.data());
    auto box = seal_to_public_key(other_public, plain);
    ASSERT_TRUE(box.has_value());
    // A box meant for someone else gives the same error as a damaged one.
    EXPECT_EQ(open_sealed(private_key, *box).error(), CryptoError::decryption());
    // The loops make 80 x 8 = 640 changes. X25519 ignores the top bit of a public key, so flipping
    // bit 7 of byte 31 leaves the shared secret as it was. The box is still refused, because its
    // nonce is a hash over the ephemeral key's bytes as sent.
    for (std::size_t byte = 0; byte < box->size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto damaged = *box;
            damaged[byte] ^= static_cast<std::uint8_t>(1 << bit);
            // This is the correct private key, so the flipped bit is the only reason left for a
            // refusal.
            auto opened = open_sealed(other_private, damaged);
            ASSERT_FALSE(opened.has_value()) << byte << ":" << bit;
            EXPECT_EQ(opened.error(), CryptoError::decryption());
        }
    }
    // A private key of the wrong size is a caller's mistake and is kept apart from a failed
    // decryption.
    EXPECT_EQ(open_sealed(std::vector<std::uint8_t>(31), *box).error().kind, CryptoError::Kind::InvalidInput);
}

// ---- Randomness, error texts ----

TEST(RandomSalt, SixteenFreshBytes) {
    // A set drops duplicates, so it ends with 64 entries only if no two salts were equal.
    std::set<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 64; ++i) {
        const auto salt = random_salt();
        EXPECT_EQ(salt.size(), kSaltBytes);
        seen.insert(salt);
    }
    EXPECT_EQ(seen.size(), 64u);
    // Two keys in a row must differ as well, which rules out a constant or unfilled buffer.
    const auto a = random_key(), b = random_key();
    EXPECT_EQ(a.size(), kKeyBytes);
    EXPECT_NE(vec(a.span()), vec(b.span()));
}

TEST(CryptoErrorText, EveryVariant) {
    EXPECT_EQ(crypto_error_text(CryptoError::key_derivation()), "key derivation failed");
    EXPECT_EQ(crypto_error_text(CryptoError::encryption()), "encryption failed");
    // The text names both causes because a failed tag check cannot tell a wrong key from altered
    // data.
    EXPECT_EQ(crypto_error_text(CryptoError::decryption()), "decryption failed (wrong key or corrupted data)");
    // Only this variant carries a detail, which is placed after the colon. The others have fixed
    // texts.
    EXPECT_EQ(crypto_error_text(CryptoError::invalid_input("x")), "invalid input: x");
}

TEST(ConsoleParams, AreTheDocumentedOnesAndPassTheServerChecks) {
    // 65536 KiB is 64 MiB, with three passes and four lanes. Literals are used so that a change to
    // the constant has to be made knowingly here too.
    EXPECT_EQ(kConsoleKdfParams, (KdfParams{65536, 3, 4}));
    // A vault the console set up itself must unlock again.
    EXPECT_EQ(judge_server_kdf_costs(kConsoleKdfParams), ServerKdfCosts::Acceptable);
}

}  // namespace
}  // namespace zuvavir::core
