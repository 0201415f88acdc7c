#include "zuvavir/core/secret_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuvavir::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string plain_dump(const auto& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(DumpWithoutCopies, WritesWhatDumpWrites) {
  const json values[] = {
      nullptr,
      true,
      -12,
      18446744073709551615u,
      0.1,
      -1e300,
      "",
      "quote \" backslash \\ newline \n tab \t control \x01 delete \x7f",
      "caf\u00e9 \u20ac \U0001F600",
      std::string("a\xff" "b\xc3"),
      std::string(600, 'x') + "\"",  // longer than the serializer's scratch buffer
      json::array(),
      json::object(),
      {{"b", {1, 2, {{"c", nullptr}}}}, {"a", "x"}},
  };
  for (const json& value : values) {
    EXPECT_EQ(dump_without_copies(value), plain_dump(value));
    EXPECT_EQ(dump_secret(value).view(), plain_dump(value));
  }
  ordered_json ordered = ordered_json::object();
  ordered["z"] = 1;
  ordered["a"] = {{"y", "t"}, {"b", false}};
  EXPECT_EQ(dump_secret(ordered).view(), R"({"z":1,"a":{"y":"t","b":false}})");
  EXPECT_EQ(dump_secret(ordered).view(), plain_dump(ordered));
}

TEST(DumpWithoutCopies, WritesATextOfManyPiecesWhole) {
  // Past the first piece and past the largest, with escapes and replaced
  // bytes falling across piece boundaries.
  json list = json::array();
  for (int i = 0; i < 3000; ++i) list.push_back(std::string(997 + i % 5, static_cast<char>('a' + i % 26)) + "\"\x01\xff");
  ordered_json ordered = {{"z", list}, {"a", list}};
  EXPECT_EQ(dump_without_copies(list), plain_dump(list));
  EXPECT_EQ(dump_secret(ordered).view(), plain_dump(ordered));
}

TEST(WipeJsonStrings, EmptiesEveryStringAndZeroesItsStorage) {
  json value = {{"token", std::string(40, 't')}, {"list", {"a", 1, {{"deep", std::string(40, 'd')}}}}};
  std::string& token = value["token"].get_ref<std::string&>();
  const char* storage = token.data();
  const std::size_t capacity = token.capacity();
  wipe_json_strings(value);
  EXPECT_EQ(value, (json{{"token", ""}, {"list", {"", 1, {{"deep", ""}}}}}));
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(storage[i], '\0') << i;

  // No recursion: a tree deeper than any stack would allow.
  json deep = "leaf";
  for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
  wipe_json_strings(deep);
  const json* node = &deep;
  while (node->is_array()) node = &(*node)[0];
  EXPECT_EQ(*node, "");
}

TEST(SecretJson, MovesAndClones) {
  SecretJson held(json{{"password", "hunter2 but longer"}});
  SecretJson moved(std::move(held));
  EXPECT_TRUE(held.get().is_null());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(moved.get()["password"], "hunter2 but longer");

  SecretJson copy = moved.clone();
  copy.get()["password"] = "other";
  EXPECT_EQ(moved.get()["password"], "hunter2 but longer");

  moved = std::move(copy);
  EXPECT_EQ(moved.get()["password"], "other");
}

TEST(SecureAppend, KeepsTheTextAcrossGrowth) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    secure_append(text, piece);
    expected += piece;
  }
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace zuvavir::core
