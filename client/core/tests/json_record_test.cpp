/*
 * Pins down which JSON bodies the core readers accept and what they make of them. The tests go
 * from loose to strict: read_json_value takes any single well-formed value within a depth limit,
 * read_record adds rules on keys, types and array form, and the field helpers such as json_u32
 * convert a value that is already parsed. Most rules sit in tables of cases run by parameterized
 * tests, where a refused body must give ApiError::undecodable(). Repeated keys are the thread
 * between the parts: the last one wins in free values, while a record refuses them for its own
 * keys.
 */
#include "zuvavir/core/json_record.hpp"

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zuvavir/core/records.hpp"

namespace zuvavir::core {
namespace {

using nlohmann::json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}. The innermost number adds no level, so `depth` counts objects
// only.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// The name serves as failure text and, through case_name, as part of the test's name, so it must
// be unique within its table.
struct BodyCase {
  std::string name;
  std::string body;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

std::string case_name(const ::testing::TestParamInfo<BodyCase>& info) {
  std::string name;
  // GoogleTest allows only letters, digits and underscores here, so "invalid UTF-8 in string"
  // becomes invalid_UTF_8_in_string. Names that differ only in punctuation would collide. The cast
  // is needed because isalnum is undefined for negative char values.
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class FreeValueTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(FreeValueTest, AcceptsExactlyOneValueWithOnlyWhiteSpaceAround) {
  const BodyCase& c = GetParam();
  auto value = read_json_value(c.body);
  EXPECT_EQ(value.has_value(), c.accepted) << c.name;
  if (!value) {
    EXPECT_EQ(value.error(), ApiError::undecodable());
  }
}

// Depth 128 is the last accepted, for arrays and objects alike, and the 100000-deep bodies must be
// refused without exhausting the stack. The NUL case passes its length of 3, or the literal would
// end at "{}". C0 AF is an overlong form of a slash, ED A0 80 encodes the surrogate U+D800, and
// 1e400 is beyond the largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FreeValueTest,
    ::testing::Values(
        BodyCase{"null", "null", true}, BodyCase{"white space around", " \t\r\n{} \n", true},
        BodyCase{"scalar", "42", true}, BodyCase{"empty", "", false}, BodyCase{"only white space", "  \n", false},
        BodyCase{"trailing text", "{} x", false}, BodyCase{"second value", "{}{}", false},
        BodyCase{"trailing NUL", std::string("{}\0", 3), false},
        BodyCase{"byte-order mark", "\xEF\xBB\xBF{}", false},
        BodyCase{"cut byte-order mark", "\xEF\xBB{}", false},
        BodyCase{"white space then mark", " \xEF\xBB\xBF{}", false},
        BodyCase{"unclosed", "[1,2", false}, BodyCase{"comment", "/* c */ 1", false},
        BodyCase{"invalid UTF-8 in string", "\"\xFF\"", false},
        BodyCase{"overlong UTF-8 in string", "\"\xC0\xAF\"", false},
        BodyCase{"encoded surrogate in string", "\"\xED\xA0\x80\"", false},
        BodyCase{"lone surrogate escape", "\"\\ud800\"", false},
        BodyCase{"valid UTF-8 in string", "\"\xC3\xA9\xF0\x9F\x94\x91\"", true},
        BodyCase{"number overflowing a double", "1e400", false},
        BodyCase{"arrays 128 deep", nested_arrays(128), true},
        BodyCase{"arrays 129 deep", nested_arrays(129), false},
        BodyCase{"objects 128 deep", nested_objects(128), true},
        BodyCase{"objects 129 deep", nested_objects(129), false},
        BodyCase{"100000 nested arrays", nested_arrays(100000), false},
        BodyCase{"100000 unclosed arrays", std::string(100000, '['), false},
        BodyCase{"100000 nested objects", nested_objects(100000), false}),
    case_name);

TEST(FreeValue, KeepsTheValueAndTheLastOfARepeatedKey) {
  // A repeated key is no error in a free value: "k" ends up as 2.
  auto value = read_json_value(R"({"a":[1,{"b":null}],"k":1,"k":2})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, json::parse(R"({"a":[1,{"b":null}],"k":2})"));
}

// A free value is passed on as an answer in its own tree: its text must be
// the one nlohmann's map-ordered tree of the same body writes, keys in
// ascending byte order and the last of a repeated key kept.
TEST(FreeValue, WritesTheTextOfTheMapOrderedTree) {
  // Three keys share these 40 leading bytes, so their order is decided only at the very end, where
  // the shorter key comes first.
  const std::string long_key(40, 'k');
  const std::string bodies[] = {
      R"({"b":1,"a":2,"c":3})",
      R"({"a":1,"b":2,"c":3})",
      R"({"B":1,"a":2,"_":3,"A":4,"0":5," ":6,"":7})",
      R"({"ab":1,"a":2,"a b":3,"a\u0000":4,"aa":5})",
      "{\"\\u00e9\":1,\"z\":2,\"\xE2\x82\xAC\":3,\"\xF0\x9F\x94\x91\":4,\"\\u007f\":5}",
      R"({"b":1,"a":2,"b":3})",
      R"({"a":1,"a":2,"b":3,"b":{"x":1},"b":[4]})",
      R"({"x":{"s":"first","t":[1,{"u":2}]},"y":0,"x":"second"})",
      "{\"" + long_key + "b\":1,\"" + long_key + "a\":2,\"" + long_key + "\":3}",
      R"([{"z":1,"y":2},[],{},[{"q":{"p":null,"o":true}}],"s",1,-0,1.5,1e2,-12,18446744073709551615])",
      R"({"list":[{"role":"user","id":"u1","email":"a@example.com"},{"id":"u2","email":"b@example.com","role":"admin"}]})",
      R"("text with \"quotes\", \\ and \u0001 \u001f \t \n")",
      R"({})",
      R"([])",
  };
  for (const std::string& body : bodies) {
    auto value = read_json_value(body);
    ASSERT_TRUE(value) << body;
    // The texts are compared, not the values, because a difference in key order or in the way a
    // number is written might not show in a comparison of trees.
    EXPECT_EQ(value->dump(), json::parse(body).dump()) << body;
  }
}

TEST(FreeValue, DeepestAcceptedValueSurvivesDump) {
  // An accepted value must also be writable at the full depth. The text comes back unchanged
  // because it has no white space to lose.
  auto value = read_json_value(nested_arrays(128));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), nested_arrays(128));
}

// The record rules, seen through the smallest record.
class RecordRuleTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RecordRuleTest, ObjectOrArrayForm) {
  const BodyCase& c = GetParam();
  auto pair = read_record<TokenPair>(c.body);
  ASSERT_EQ(pair.has_value(), c.accepted) << c.name;
  if (pair) {
    // Accepted bodies all carry A and R, so one check serves the whole table and also catches the
    // two tokens being swapped in the array form.
    EXPECT_EQ(pair->access_token.view(), "A");
    EXPECT_EQ(pair->refresh_token.view(), "R");
  } else {
    EXPECT_EQ(pair.error(), ApiError::undecodable());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RecordRuleTest,
    ::testing::Values(
        BodyCase{"object", R"({"accessToken":"A","refreshToken":"R"})", true},
        BodyCase{"members in another order", R"({"refreshToken":"R","accessToken":"A"})", true},
        BodyCase{"escaped key", R"({"\u0061ccessToken":"A","refreshToken":"R"})", true},
        BodyCase{"unknown scalar key", R"({"x":1,"accessToken":"A","refreshToken":"R"})", true},
        BodyCase{"unknown nested key", R"({"x":{"y":[1,{"z":null}]},"accessToken":"A","refreshToken":"R"})",
                   true},
        BodyCase{"unknown key given twice", R"({"x":1,"x":2,"accessToken":"A","refreshToken":"R"})", true},
        BodyCase{"repeated key inside an unknown member",
                   R"({"x":{"y":1,"y":2},"accessToken":"A","refreshToken":"R"})", true},
        BodyCase{"unknown key with broken value", R"({"x":[1,,2],"accessToken":"A","refreshToken":"R"})",
                   false},
        BodyCase{"unknown keys given twice around the record's keys",
                   R"({"a":1,"a":2,"z":1,"accessToken":"A","z":2,"refreshToken":"R","m":{"n":1,"n":2}})", true},
        BodyCase{"record key given twice among repeated unknown keys",
                   R"({"a":1,"a":2,"refreshToken":"R","z":1,"z":2,"refreshToken":"R","accessToken":"A"})", false},
        BodyCase{"key given twice with equal values", R"({"accessToken":"A","accessToken":"A","refreshToken":"R"})",
                   false},
        BodyCase{"key given twice with other values",
                   R"({"accessToken":"B","refreshToken":"R","accessToken":"A"})", false},
        BodyCase{"missing key", R"({"accessToken":"A"})", false},
        BodyCase{"key in other letter case", R"({"AccessToken":"A","refreshToken":"R"})", false},
        BodyCase{"wrong type", R"({"accessToken":1,"refreshToken":"R"})", false},
        BodyCase{"null for a required text", R"({"accessToken":null,"refreshToken":"R"})", false},
        BodyCase{"array", R"(["A","R"])", true}, BodyCase{"array too short", R"(["A"])", false},
        BodyCase{"array too long", R"(["A","R","x"])", false}, BodyCase{"empty array", "[]", false},
        BodyCase{"array with wrong type", R"(["A",2])", false}, BodyCase{"null", "null", false},
        BodyCase{"string", R"("A")", false}, BodyCase{"number", "1", false},
        BodyCase{"boolean", "true", false},
        BodyCase{"trailing white space", "{\"accessToken\":\"A\",\"refreshToken\":\"R\"}\r\n ", true},
        BodyCase{"trailing text", R"({"accessToken":"A","refreshToken":"R"} 1)", false},
        BodyCase{"byte-order mark", "\xEF\xBB\xBF{\"accessToken\":\"A\",\"refreshToken\":\"R\"}", false},
        BodyCase{"too deep unknown member",
                   "{\"x\":" + nested_arrays(128) + ",\"accessToken\":\"A\",\"refreshToken\":\"R\"}", false},
        BodyCase{"deep unknown member within the limit",
                   "{\"x\":" + nested_arrays(127) + ",\"accessToken\":\"A\",\"refreshToken\":\"R\"}", true}),
    case_name);

TEST(RecordRules, RepeatedKeyIsRefusedAtAnyDepthOfTheRecord) {
  // "salt" twice inside the nested parameters of a pre-login answer.
  auto resp = read_record<Resp>(
      R"({"kdf":{"algorithm":"argon2id","memoryKiB":16384,"iterations":2,"parallelism":1,"salt":"QQ==","salt":"QQ=="}})");
  // Both salts are equal, so only the repetition can be the reason. The next test accepts the same
  // shape with a single salt.
  EXPECT_FALSE(resp);
}

TEST(RecordRules, ARepeatedUnknownMemberDoesNotMarkALaterRecord) {
  // The first "x" held a repeated "salt" and is replaced by the second; the
  // parameters that follow have "salt" once.
  auto resp = read_record<Resp>(
      R"({"x":{"salt":1,"salt":2},"x":0,)"
      R"("kdf":{"algorithm":"a","memoryKiB":16384,"iterations":2,"parallelism":1,"salt":"QQ=="}})");
  ASSERT_TRUE(resp);
  // The salt stays the encoded text of the body; reading the record does not decode it.
  EXPECT_EQ(resp->kdf.salt, "QQ==");
}

TEST(RecordRules, RepeatedKeyInsideFreePoliciesIsNotARecordKey) {
  auto resp = read_record<Resp>(
      R"({"kdf":{"algorithm":"a","memoryKiB":16384,"iterations":2,"parallelism":1,"salt":""},"policies":{"p":1,"p":2}})");
  ASSERT_TRUE(resp);
  // Policies are kept as a free value, so the last "p" wins here, unlike the repeated salt above.
  // The empty salt shows that the reader checks its type, not its content.
  EXPECT_EQ(resp->policies, json::parse(R"({"p":2})"));
}

// For refused cases `value` is never compared, and the tables put 0 there.
struct NumberCase {
  std::string text;
  bool accepted;
  std::uint32_t value;
};

class UnsignedFieldTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(UnsignedFieldTest, TakesOnlyPlainIntegersThatFit) {
  const NumberCase& c = GetParam();
  auto value = read_json_value(c.text);
  // The text has to pass as JSON first, so that a refusal below comes from json_u32 and not from
  // the parser.
  ASSERT_TRUE(value) << c.text;
  auto number = json_u32(*value);
  ASSERT_EQ(number.has_value(), c.accepted) << c.text;
  if (number) {
    EXPECT_EQ(*number, c.value);
  }
}

// 4294967295 is the largest 32-bit value; one more would wrap to 0 if it were merely cast. -0 is
// refused although it equals zero, since the parser keeps it as a signed integer, and 1.0 and 1e2
// are refused as floating-point numbers although they are whole. The last case is 2 to the power
// of 64, too big even for a 64-bit integer, so the parser turns it into a double.
INSTANTIATE_TEST_SUITE_P(Numbers, UnsignedFieldTest,
                         ::testing::Values(NumberCase{"0", true, 0}, NumberCase{"65536", true, 65536},
                                           NumberCase{"4294967295", true, 4294967295u},
                                           NumberCase{"4294967296", false, 0}, NumberCase{"-1", false, 0},
                                           NumberCase{"-0", false, 0}, NumberCase{"1.5", false, 0},
                                           NumberCase{"1.0", false, 0}, NumberCase{"1e2", false, 0},
                                           NumberCase{"\"65536\"", false, 0}, NumberCase{"null", false, 0},
                                           NumberCase{"true", false, 0},
                                           NumberCase{"18446744073709551616", false, 0}));

TEST(TypedFields, OptionalTextTakesNullAsNone) {
  // Two layers are at work: the outer result says whether the type was right, the inner optional
  // whether there was a text. Null gives success with no text, an empty string stays a present
  // text, and a number fails.
  EXPECT_EQ(json_optional_text(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(json_optional_text(json("")).value(), std::optional<std::string>(""));
  EXPECT_FALSE(json_optional_text(json(1)));
  EXPECT_FALSE(json_text(json(nullptr)));
  EXPECT_FALSE(json_bool(json(nullptr)));
  // No conversion from numbers: 0 is not taken as false.
  EXPECT_FALSE(json_bool(json(0)));
  // Looks at the value itself, since a successful result holding false must not be confused with a
  // failed one.
  EXPECT_TRUE(json_bool(json(false)).value() == false);
}

}  // namespace
}  // namespace zuvavir::core
