/*
 * Checks base64_encode and base64_decode against fixed vectors, exact error texts and libsodium
 * used as an independent reference. Decoding yields either bytes or an error string, so the tests
 * assert success before reading the bytes and assert failure before reading the error. The
 * exhaustive short-text test and the random round trip compare results with libsodium's padded,
 * standard-alphabet variant, and both call sodium_init first.
 */
#include "zuvavir/core/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>

#include "crypto_test_vectors.hpp"

namespace zuvavir::core {
namespace {

using test::bytes_of;

TEST(Base64, Rfc4648Section10BothWays) {
    for (const auto& [plain, encoded] : test::crypto_vectors().at("base64_rfc4648_10").items()) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded.get<std::string>()) << plain;
        auto decoded = base64_decode(encoded.get<std::string>());
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, bytes_of(plain));
    }
}

// Padded output takes four characters per started group of three bytes: 32 bytes make 11 groups
// and 44 characters, 80 make 27 groups and 108.
TEST(Base64, WireSizesOfKeys) {
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(32, 0xff)).size(), 44u);
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(16, 0xff)).size(), 24u);
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(72, 0xff)).size(), 96u);
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(80, 0xff)).size(), 108u);
    // The bits split into 62, 63 and 60, so this short input reaches both non-alphanumeric
    // symbols, + and /, plus one pad.
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(Base64, RefusalsAndTheirTexts) {
    struct Case {
        std::string input;
        std::string error;
    };
    // The texts also pin which error wins. "Z===" has one data symbol, which can't form a byte, so
    // length is reported before padding; "====" has none and fails on padding. In "Zh==", h is 33
    // (100001), and its low four bits belong to no byte, so they must be zero.
    const Case cases[] = {
        {"Zm9v*mFy", "invalid symbol 42 at offset 4"},
        {"Zm9vYmF-", "invalid symbol 45 at offset 7"},        // URL-safe alphabet
        {"Zm9vYmF_", "invalid symbol 95 at offset 7"},
        {" Zm9v", "invalid symbol 32 at offset 0"},           // nothing is skipped
        {"Zm9v\n", "invalid symbol 10 at offset 4"},
        {std::string("Zm\0v", 4), "invalid symbol 0 at offset 2"},
        {"Zm\xc3\xa9v", "invalid symbol 195 at offset 2"},
        {"Zg==Zg==", "invalid symbol 61 at offset 2"},        // padding in the middle
        {"Z=9v", "invalid symbol 61 at offset 1"},
        {"Z", "invalid length"},
        {"Zm9vY", "invalid length"},
        {"Z===", "invalid length"},
        {"Zg", "invalid padding"},                             // padding is required
        {"Zm8", "invalid padding"},
        {"Zg=", "invalid padding"},
        {"Zg===", "invalid padding"},
        {"Zm8==", "invalid padding"},
        {"Zm9v=", "invalid padding"},
        {"====", "invalid padding"},
        {"=", "invalid padding"},
        {"Zh==", "invalid last symbol 104 at offset 1"},      // non-zero trailing bits
        {"Zm9=", "invalid last symbol 57 at offset 2"},
        {"Zm9vYm/=", "invalid last symbol 47 at offset 6"},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.input);
        ASSERT_FALSE(decoded.has_value()) << c.input;
        EXPECT_EQ(decoded.error(), c.error) << c.input;
    }
}

std::optional<std::vector<std::uint8_t>> sodium_strict_decode(std::string_view text) {
    // The extra byte keeps the buffer non-empty for empty text; decoded data is never longer than
    // its base64 form.
    std::vector<std::uint8_t> out(text.size() + 1);
    std::size_t length = 0;
    // The first nullptr means no characters are ignored; the second makes libsodium fail if any
    // input is left unparsed.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// Every short text over symbols that reach each rule (trailing bits, padding,
// stray bytes) is accepted or refused exactly as libsodium's strict decoder does.
TEST(Base64, AcceptsExactlyWhatLibsodiumStrictAccepts) {
    // sodium_init returns 1 when already initialised, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    // A, Q and w end in four zero bits, while B and / don't, so final symbols of both kinds occur.
    const std::string symbols = "AQwB/=*";
    std::size_t accepted = 0;
    for (std::size_t length = 0; length <= 6; ++length) {
        std::vector<std::size_t> digits(length, 0);
        while (true) {
            std::string text;
            for (const std::size_t d : digits) {
                text += symbols[d];
            }
            const auto ours = base64_decode(text);
            const auto theirs = sodium_strict_decode(text);
            // Must stop the test on a mismatch, since theirs is dereferenced below whenever ours
            // holds a value.
            ASSERT_EQ(ours.has_value(), theirs.has_value()) << "'" << text << "'";
            if (ours) {
                EXPECT_EQ(*ours, *theirs) << text;
                // Accepted text must be the one canonical encoding of its bytes.
                EXPECT_EQ(base64_encode(*ours), text);
                ++accepted;
            }
            // Counts like an odometer with the lowest digit first: at length 2, {6,0} becomes
            // {0,1}, and {6,6} wraps fully, leaving i at 2 to end the loop. Length 0 tests the
            // empty text once.
            std::size_t i = 0;
            while (i < length && ++digits[i] == symbols.size()) {
                digits[i++] = 0;
            }
            if (i == length) {
                break;
            }
        }
    }
    // Keeps the comparison from passing merely because both decoders refuse everything.
    EXPECT_GT(accepted, 100u);
}

TEST(Base64, RandomBytesRoundTripAndMatchLibsodiumEncoding) {
    ASSERT_GE(sodium_init(), 0);
    // Consecutive sizes cover all three remainders modulo 3, hence zero, one and two pads.
    for (std::size_t size = 0; size < 100; ++size) {
        std::vector<std::uint8_t> bytes(size);
        // An empty vector's data() may be null, which libsodium declares it never takes.
        if (!bytes.empty()) randombytes_buf(bytes.data(), bytes.size());
        const std::string encoded = base64_encode(bytes);
        std::string theirs(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(theirs.data(), theirs.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        theirs.pop_back();  // its terminating NUL
        EXPECT_EQ(encoded, theirs);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes);
    }
}

}  // namespace
}  // namespace zuvavir::core
