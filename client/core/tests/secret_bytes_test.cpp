#include "zuvavir/core/secret_bytes.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zuvavir::core {
namespace {

TEST(SecretBytes, OwnsACopyAndMovesOwnership) {
    std::vector<std::uint8_t> source{1, 2, 3};
    SecretBytes secret(source);
    source[0] = 9;
    ASSERT_EQ(secret.size(), 3u);
    EXPECT_EQ(secret.data()[0], 1);

    const std::uint8_t* storage = secret.data();
    SecretBytes moved(std::move(secret));
    EXPECT_EQ(moved.data(), storage);
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(secret.data(), nullptr);

    SecretBytes assigned(std::size_t{5});
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), 3u);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(SecretBytes, SizedBufferStartsZeroedAndCloneIsIndependent) {
    SecretBytes zeros(std::size_t{4});
    EXPECT_EQ(std::vector<std::uint8_t>(zeros.span().begin(), zeros.span().end()), std::vector<std::uint8_t>(4, 0));
    SecretBytes copy = zeros.clone();
    copy.data()[0] = 7;
    EXPECT_EQ(zeros.data()[0], 0);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(SecretBytes(std::size_t{0}).empty());
}

TEST(SecretString, HoldsTextIncludingEmbeddedNul) {
    const std::string text("pass\0word", 9);
    const SecretString secret = SecretString::from_text(text);
    EXPECT_EQ(secret.view(), text);
    EXPECT_EQ(SecretString::from_text("").view(), "");
}

TEST(SecureWipe, ClearsAStringAndZeroesItsStorage) {
    std::string text(64, 'k');
    const char* storage = text.data();
    secure_wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), storage);  // same allocation, now zeroed
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(storage[i], '\0') << i;
    }
    std::vector<std::uint8_t> bytes{1, 2, 3};
    secure_wipe(bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace zuvavir::core
