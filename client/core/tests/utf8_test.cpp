#include "zuvavir/core/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zuvavir::core {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string bytes;
  std::string lossy;
};

TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
  const Utf8Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x80\xA6\xF0\x9F\x94\x91", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x94\x91"},
      {"a\xFF" "b", "a" + kBad + "b"},
      {"\xC0\xAF", kBad + kBad},                      // overlong: two lone bytes
      {"\xE2\x80", kBad},                             // cut sequence: one replacement
      {"\xE2\x80" "A", kBad + "A"},
      {"\xED\xA0\x80", kBad + kBad + kBad},           // encoded surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // above U+10FFFF
      {"\xF0\x9F\x94", kBad},
      {"\x80\x80", kBad + kBad},
      {"\xE0\x9F\x80", kBad + kBad + kBad},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy);
  }
}

}  // namespace
}  // namespace zuvavir::core
