/*
 * Runs trim_white_space over a table of texts paired with their expected results, and
 * has_white_space_or_control over texts it must reject or accept.
 */
#include "zuvavir/core/white_space.hpp"

#include <gtest/gtest.h>

namespace zuvavir::core {
namespace {

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  struct Row {
    std::string_view text, trimmed;
  };
  // The broken bytes at the end matter because \xc2 also begins U+0085 and \xe2\x80 begins U+2000:
  // half a match must not be cut off.
  const Row rows[] = {
      {"  Acme  ", "Acme"},
      {"\t\n\v\f\r Acme", "Acme"},
      {"\u0085\u00a0\u1680Acme\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "Acme"},
      {"A  B", "A  B"},
      {" \u3000 ", ""},
      {"", ""},
      // Not White_Space: zero-width space, BOM, the Mongolian vowel separator.
      {"\u200bA\ufeff", "\u200bA\ufeff"},
      {"\u180eA", "\u180eA"},
      // Bytes that are not UTF-8 stay.
      {" \xff ", "\xff"},
      {"\xc2", "\xc2"},
      {"\xe2\x80", "\xe2\x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(trim_white_space(row.text), row.trimmed) << row.text;
}

TEST(HasWhiteSpaceOrControl, FindsThemAnywhere) {
  EXPECT_FALSE(has_white_space_or_control("?action=login&limit=100&before=2024-01-01T00%3A00"));
  EXPECT_FALSE(has_white_space_or_control("\u00e9\u4e2d"));
  // The explicit length 3 keeps the NUL inside the view; built from the plain literal, it would
  // stop after "a".
  for (std::string_view text : std::initializer_list<std::string_view>{"a b", "a\tb", std::string_view("a\0b", 3), "a\x7f", "a\u00a0", "a\u0085", "a\u0080",
                                "a\u009f", "\u3000"}) {
    EXPECT_TRUE(has_white_space_or_control(text)) << text;
  }
}

}  // namespace
}  // namespace zuvavir::core
