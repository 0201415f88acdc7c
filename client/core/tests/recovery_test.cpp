/*
 * Checks how recovery codes are made, how typed codes are normalised, and how a ticket hash and a
 * wrap key are derived from them. Scripted bytes in place of random ones make the generated codes
 * predictable. Both derivations normalise the code first, so every accepted spelling must give the
 * same result. Their results are compared with stored vectors and with values rebuilt through
 * Argon2, SHA-256 and a reference HKDF.
 */
#include "zuvavir/core/recovery.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <set>
#include <string>

#include "crypto_test_vectors.hpp"

namespace zuvavir::core {
namespace {

using test::bytes_of;
using test::crypto_vectors;
using test::hex_field;
using test::to_hex;

// Hands out the given bytes batch by batch, then a filler; counts the batches.
struct ScriptedSource {
    std::vector<std::uint8_t> bytes;
    std::uint8_t filler = 0;
    // Carries over from one batch to the next, so a second batch goes on where the first stopped.
    std::size_t position = 0;
    std::size_t batches = 0;

    // The returned function holds a pointer to this object and changes its counters, so the object
    // must outlive it and stay where it is.
    RandomByteSource source() {
        return [this](std::span<std::uint8_t> batch) {
            ++batches;
            for (auto& b : batch) {
                b = position < bytes.size() ? bytes[position++] : filler;
            }
        };
    }
};

// Six groups of five symbols, so hyphens belong at indexes 5, 11, 17, 23 and 29.
bool has_code_shape(std::string_view code) {
    if (code.size() != kRecoveryCodeLength) {
        return false;
    }
    for (std::size_t i = 0; i < code.size(); ++i) {
        const bool hyphen_place = i % 6 == 5;
        // One comparison catches both faults, a hyphen missing from its place and a hyphen
        // anywhere else.
        if (hyphen_place != (code[i] == '-')) {
            return false;
        }
        if (!hyphen_place && kRecoveryAlphabet.find(code[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

TEST(GenerateRecoveryCode, SymbolSelectionFromInjectedBytes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint8_t filler;
        std::string code;
        std::size_t batches;
    };
    // A whole batch of refused bytes, with 248, the lowest of them, in the last place: no symbol
    // comes from it and a second batch is needed.
    std::vector<std::uint8_t> rejected_batch(30, 255);
    rejected_batch[29] = 248;
    std::vector<std::uint8_t> counting(30);
    for (std::size_t i = 0; i < counting.size(); ++i) {
        counting[i] = static_cast<std::uint8_t>(i);
    }
    // A byte below 248 picks the symbol at byte % 31, so 30 and 247 both give 9 and 31 gives A
    // again. 248 to 255 are refused because 248 is 8 * 31, and using them would favour the first
    // eight symbols. In the second case eight bytes are refused, 1 gives B and 21 fillers give C;
    // the eight symbols still missing come from batch two.
    const Case cases[] = {
        {{0, 30, 31, 247}, 0, "A9A9A-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA", 1},
        {{248, 249, 250, 251, 252, 253, 254, 255, 1}, 2, "BCCCC-CCCCC-CCCCC-CCCCC-CCCCC-CCCCC", 2},
        {rejected_batch, 22, "ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ", 2},
        {counting, 0, "ABCDE-FGHJK-MNPQR-STUVW-XYZ23-45678", 1},
        {{}, 247, "99999-99999-99999-99999-99999-99999", 1},
    };
    for (const auto& c : cases) {
        ScriptedSource scripted{c.bytes, c.filler};
        const SecretString code = generate_recovery_code(scripted.source());
        EXPECT_EQ(code.view(), c.code);
        EXPECT_EQ(scripted.batches, c.batches) << c.code;
    }
}

TEST(GenerateRecoveryCode, RejectionsAcrossBatchBoundaries) {
    // 20 accepted bytes per batch: the code needs two batches, the hyphens stay in place.
    ScriptedSource scripted;
    // Ten bytes in each 30 are 250 and refused. The first batch therefore gives 20 symbols and the
    // second the last 10, with some of its bytes left over.
    for (int batch = 0; batch < 2; ++batch) {
        for (int i = 0; i < 30; ++i) {
            scripted.bytes.push_back(i % 3 == 0 ? 250 : static_cast<std::uint8_t>(i));
        }
    }
    const SecretString code = generate_recovery_code(scripted.source());
    EXPECT_TRUE(has_code_shape(code.view())) << code.view();
    EXPECT_EQ(scripted.batches, 2u);
}

TEST(GenerateRecoveryCode, SystemRandomCodesHaveTheShape) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const SecretString code = generate_recovery_code();
        ASSERT_TRUE(has_code_shape(code.view())) << code.view();
        // Copied into a string of its own, since the view ends with the code at the end of each
        // round.
        seen.emplace(code.view());
    }
    // With 31 symbols in 30 places a chance repeat is practically impossible, so a smaller set
    // means the random source repeats itself.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(NormalizeRecoveryCode, Table) {
    // The literals are split after the hex escapes because a following a or b would be read as
    // another hex digit. Letters are raised to upper case, and anything but ASCII letters and
    // digits is dropped, each byte of a multi-byte character included.
    const std::pair<std::string, std::string> cases[] = {
        {"abcde-fghjk", "ABCDEFGHJK"},
        {" -a\tb - c-\n", "ABC"},
        {"\xc3\xa9" "a\xc3\x89" "b", "AB"},  // accented letters are dropped
        {"o0l1IL", "O0L1IL"},                // no look-alike mapping
        {"a.b,c!d_e", "ABCDE"},
        {"", ""},
        {"\xe2\x80\x94---", ""},
    };
    for (const auto& [typed, normalized] : cases) {
        EXPECT_EQ(normalize_recovery_code(typed).view(), normalized) << typed;
    }
}

TEST(RecoveryTicketHash, IndependentlyComputedValue) {
    const auto& v = crypto_vectors().at("recovery");
    // Checked first, so that a changed label shows up by itself and not only as a different hash.
    EXPECT_EQ(v.at("ticket_info").get<std::string>(), kRecoveryTicketLabel);
    EXPECT_EQ(normalize_recovery_code(v.at("code").get<std::string>()).view(), v.at("normalized").get<std::string>());
    auto hash = recovery_ticket_hash(v.at("code").get<std::string>());
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(to_hex(*hash), v.at("ticket_hash_hex").get<std::string>());
}

TEST(RecoveryTicketHash, IsTheDigestOfTheTicketNeverTheTicket) {
    const std::string code = "QWERT-YUPAS-DFGHJ-KZXCV-BNM23-45678";
    // The ticket is rebuilt here from the normalised code, without hyphens, and then hashed once
    // more. Passing the typed form to the reference would give another ticket.
    const auto ticket = test::reference_hkdf_sha256(bytes_of("QWERTYUPASDFGHJKZXCVBNM2345678"), kRecoveryTicketLabel);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(ticket.data(), ticket.size(), digest.data());
    auto hash = recovery_ticket_hash(code);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(*hash, std::vector<std::uint8_t>(digest.begin(), digest.end()));
    EXPECT_NE(*hash, ticket);
    EXPECT_EQ(*recovery_ticket_hash(code), *hash);
    EXPECT_TRUE(recovery_ticket_hash("").has_value());  // nothing left after normalising still hashes
}

// All of these normalise to the third entry. The ticket hash and wrap key tests both use the list
// and take the first entry as their reference.
const char* const kSameCodeTyped[] = {
    "ABCDE-FGHJK-MNPQR-STUVW-XYZ23-45678",
    "abcde-fghjk-mnpqr-stuvw-xyz23-45678",
    "ABCDEFGHJKMNPQRSTUVWXYZ2345678",
    "ABCDE FGHJK MNPQR STUVW XYZ23 45678",
    " abcde\tFGHJK--mnpqr stuvw-XYZ23 45678 \n",
};

TEST(RecoveryTicketHash, EveryTypedFormGivesTheSameHash) {
    const auto expected = recovery_ticket_hash(kSameCodeTyped[0]);
    ASSERT_TRUE(expected.has_value());
    for (const char* typed : kSameCodeTyped) {
        EXPECT_EQ(*recovery_ticket_hash(typed), *expected) << typed;
    }
    // Only the last symbol differs, which shows that the equal hashes above do not come from
    // ignoring part of the code.
    EXPECT_NE(*recovery_ticket_hash("ABCDE-FGHJK-MNPQR-STUVW-XYZ23-45679"), *expected);
}

TEST(RecoveryWrapKey, IndependentlyComputedValueWithConsoleParams) {
    const auto& v = crypto_vectors().at("recovery");
    EXPECT_EQ(v.at("wrap_info").get<std::string>(), kRecoveryWrapLabel);
    const KdfParams params{v.at("memory_kib"), v.at("iterations"), v.at("parallelism")};
    // The stored key holds only for these costs, so changing the constant calls for a new vector.
    EXPECT_EQ(params, kConsoleKdfParams);
    auto key = recovery_wrap_key(v.at("code").get<std::string>(), hex_field(v, "salt_hex"), params);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(to_hex(key->span()), v.at("wrap_key_hex").get<std::string>());
    // Runs the second stage alone on the stored Argon2id output. If this passes while the key
    // above differs, the fault lies before the HKDF step.
    EXPECT_EQ(to_hex(test::reference_hkdf_sha256(hex_field(v, "argon2id_hex"), kRecoveryWrapLabel)),
              v.at("wrap_key_hex").get<std::string>());
}

TEST(RecoveryWrapKey, EqualsLibrariesCalledDirectly) {
    const KdfParams params{64, 1, 4};
    const auto salt = bytes_of("0123456789abcdef");
    const std::string normalized = "ABCDEFGHJKMNPQRSTUVWXYZ2345678";
    std::array<std::uint8_t, 32> stretched{};
    // The password given to Argon2 is the normalised code, and its 32-byte output is the input of
    // the HKDF, not the key itself.
    ASSERT_EQ(argon2id_hash_raw(params.iterations, params.memory_kib, params.parallelism, normalized.data(),
                                normalized.size(), salt.data(), salt.size(), stretched.data(), stretched.size()),
              ARGON2_OK);
    const auto expected = test::reference_hkdf_sha256(stretched, kRecoveryWrapLabel);
    for (const char* typed : kSameCodeTyped) {
        auto key = recovery_wrap_key(typed, salt, params);
        ASSERT_TRUE(key.has_value()) << typed;
        EXPECT_EQ(std::vector<std::uint8_t>(key->span().begin(), key->span().end()), expected) << typed;
    }
    auto other_salt = recovery_wrap_key(kSameCodeTyped[0], bytes_of("0123456789abcdeF"), params);
    ASSERT_TRUE(other_salt.has_value());
    EXPECT_NE(std::vector<std::uint8_t>(other_salt->span().begin(), other_salt->span().end()), expected);
}

TEST(RecoveryWrapKey, ParameterLimits) {
    const auto salt8 = bytes_of("saltsalt");
    // In turn: no lanes, no passes, memory under 8 KiB per lane (7 for one lane, 31 for four), and
    // a salt of 7 bytes where 8 are needed.
    const std::pair<KdfParams, std::size_t> refused[] = {
        {{32, 1, 0}, 8}, {{32, 0, 4}, 8}, {{7, 1, 1}, 8}, {{31, 1, 4}, 8}, {{32, 1, 4}, 7},
    };
    for (const auto& [params, salt_size] : refused) {
        auto key = recovery_wrap_key("ABCDE", std::vector<std::uint8_t>(salt_size, 1), params);
        ASSERT_FALSE(key.has_value()) << params.memory_kib << "/" << params.iterations << "/" << params.parallelism;
        EXPECT_EQ(crypto_error_text(key.error()), "key derivation failed");
    }
    // The lowest values that pass: 32 KiB is exactly 8 for each of four lanes, and the salt has 8
    // bytes. The code is only five symbols long, so its length is not checked here.
    EXPECT_TRUE(recovery_wrap_key("ABCDE", salt8, KdfParams{32, 1, 4}).has_value());
}

}  // namespace
}  // namespace zuvavir::core
