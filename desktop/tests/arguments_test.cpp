/*
 * Checks how named values are taken out of a command's JSON arguments, and the exact words used
 * when one is refused. Most cases go through two helpers: read makes a short-lived reader and
 * calls one of its methods through a member pointer, and error_of takes the error text out of the
 * result. Refusals are compared as whole strings holding the key, the command and the reason, so
 * one changed word in a message fails here. The cases lead from the message itself through single,
 * optional and listed values to the member grant, which may arrive as an object or as an array.
 */
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

namespace zuvavir::desktop {
namespace {

using nlohmann::json;

// Reads one key from a temporary argument object.
template <typename Method>
auto read(std::string_view command, const json& args, Method method, std::string_view key) {
  // The reader ends with this call, and a temporary args ends with the caller's full expression,
  // so callers take the value or the error within that same expression.
  Arguments reader(command, args);
  return (reader.*method)(key);
}

// Works for a result of any value type. An unexpected success is recorded as a failure and gives
// an empty text; this is EXPECT because ASSERT cannot be used in a function that returns a value.
std::string error_of(const auto& read) {
  EXPECT_FALSE(read.has_value());
  return read ? std::string() : read.error();
}

TEST(ArgumentError, NamesKeyCommandAndReason) {
  EXPECT_EQ(argument_error("set_user_active", "active", "missing required key active"),
            "invalid argument \"active\" for command \"set_user_active\": missing required key active");
}

// Booleans, strings and numbers are shown with their value, strings with quotes and line breaks
// escaped; null, arrays and objects are named by kind alone, so their contents stay out of the
// message.
TEST(DescribeJsonValue, NamesEachKind) {
  struct Row {
    json value;
    const char* text;
  };
  const Row rows[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json("false"), "string \"false\""},
      {json("a\"b\n"), "string \"a\\\"b\\n\""},
      {json(5), "integer `5`"},
      {json(-7), "integer `-7`"},
      {json(1.5), "floating point `1.5`"},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe_json_value(row.value), row.text) << row.value.dump();
}

// The bytes 0xff and 0xfe never occur in UTF-8, and the JSON library's dump throws on such a
// string by default. Describing a bad argument must still give a message.
TEST(DescribeJsonValue, StringThatIsNotUtf8DoesNotThrow) {
  EXPECT_NO_THROW(describe_json_value(json(std::string("\xff\xfe"))));
}

// Neither the leading spaces nor the no-break space at the end is trimmed.
TEST(Arguments, TextIsTakenUnchanged) {
  const json call = {{"name", "  x\u00a0"}, {"other", 1}};
  Arguments args("create_group", call);
  EXPECT_EQ(args.text("name").value(), "  x\u00a0");
}

TEST(Arguments, TextRefusals) {
  struct Row {
    json args;
    const char* reason;
  };
  // Key names are case-sensitive, so "Name" leaves "name" missing. Arguments that are no object at
  // all get a reason of their own, apart from that of a missing key. Null counts as a wrong type
  // here, unlike for the optional kinds.
  const Row rows[] = {
      {json::object(), "missing required key name"},
      {json{{"name", nullptr}}, "invalid type: null, expected a string"},
      {json{{"name", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"name", true}}, "invalid type: boolean `true`, expected a string"},
      {json{{"name", json::array()}}, "invalid type: sequence, expected a string"},
      {json{{"Name", "x"}}, "missing required key name"},
      {json("raw"), "expected a value for key name"},
  };
  for (const auto& row : rows) {
    Arguments args("create_group", row.args);
    // The front of the message is the same in each row; only the reason differs.
    const std::string expected = std::string("invalid argument \"name\" for command \"create_group\": ") + row.reason;
    EXPECT_EQ(error_of(args.text("name")), expected) << row.args.dump();
    // A secret text (a master password) follows the same rules.
    EXPECT_EQ(error_of(args.secret_text("name")), expected) << row.args.dump();
  }
}

TEST(Arguments, SecretTextIsTakenUnchanged) {
  // The length is given because the text holds a null byte: 1 + 4 + 1 + 4 + 1 = 11 bytes. Without
  // it the string would end after " pass", at 5 bytes.
  const json call = {{"masterPassword", std::string(" pass\0word ", 11)}};
  EXPECT_EQ(Arguments("admin_login", call).secret_text("masterPassword").value().view(), std::string(" pass\0word ", 11));
}

// Nothing is converted: the text "false" and the number 0 are both refused, not read as false.
TEST(Arguments, Boolean) {
  EXPECT_FALSE(read("c", json{{"active", false}}, &Arguments::boolean, "active").value());
  EXPECT_EQ(error_of(read("set_user_active", json{{"active", "false"}}, &Arguments::boolean, "active")),
            "invalid argument \"active\" for command \"set_user_active\": "
            "invalid type: string \"false\", expected a boolean");
  EXPECT_EQ(error_of(read("c", json{{"active", 0}}, &Arguments::boolean, "active")),
            "invalid argument \"active\" for command \"c\": invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(error_of(read("c", json::object(), &Arguments::boolean, "active")),
            "invalid argument \"active\" for command \"c\": missing required key active");
}

// The results have two layers: value() shows that reading succeeded, and the optional inside it is
// empty for null as for an absent key.
TEST(Arguments, OptionalKindsTakeNullAndAbsentAsNone) {
  const json call = {{"name", nullptr}, {"active", true}, {"flag", nullptr}};
  Arguments args("update_tenant", call);
  EXPECT_EQ(args.optional_text("name").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("missing").value(), std::nullopt);
  EXPECT_EQ(args.optional_boolean("active").value(), std::optional<bool>(true));
  EXPECT_EQ(args.optional_boolean("flag").value(), std::nullopt);
  EXPECT_EQ(args.optional_boolean("absent").value(), std::nullopt);

  // An empty text is still a text and must not turn into none.
  EXPECT_EQ(read("create_tenant", json{{"parentId", ""}}, &Arguments::optional_text, "parentId").value(),
            std::optional<std::string>(""));
}

// Being optional excuses only null and absence; a value of another type is refused in the same
// words as for a required key.
TEST(Arguments, OptionalKindsRefuseWrongTypes) {
  EXPECT_EQ(error_of(read("update_tenant", json{{"name", 5}}, &Arguments::optional_text, "name")),
            "invalid argument \"name\" for command \"update_tenant\": invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(read("update_tenant", json{{"active", "false"}}, &Arguments::optional_boolean, "active")),
            "invalid argument \"active\" for command \"update_tenant\": "
            "invalid type: string \"false\", expected a boolean");
}

TEST(Arguments, ListOfTexts) {
  // Order, empty texts and duplicates are all kept, so tidying the list is not the reader's work.
  EXPECT_EQ(read("c", json{{"domains", {"B.com", "", "B.com"}}}, &Arguments::texts, "domains").value(),
            (std::vector<std::string>{"B.com", "", "B.com"}));
  EXPECT_TRUE(read("c", json{{"domains", json::array()}}, &Arguments::texts, "domains").value().empty());
  // One wrong element refuses the whole list, and the message describes that element without its
  // position.
  EXPECT_EQ(error_of(read("set_tenant_domains", json{{"domains", {"a", 1}}}, &Arguments::texts, "domains")),
            "invalid argument \"domains\" for command \"set_tenant_domains\": "
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(read("c", json{{"domains", "a"}}, &Arguments::texts, "domains")),
            "invalid argument \"domains\" for command \"c\": invalid type: string \"a\", expected a sequence");
  // Null is not taken for an empty list.
  EXPECT_EQ(error_of(read("c", json{{"domains", nullptr}}, &Arguments::texts, "domains")),
            "invalid argument \"domains\" for command \"c\": invalid type: null, expected a sequence");
}

// Only the presence of the key is checked. Null passes as a value, and nested data comes back
// equal to what went in.
TEST(Arguments, AnyValueKeepsNullButNeedsTheKey) {
  EXPECT_TRUE(read("c", json{{"policies", nullptr}}, &Arguments::value, "policies").value().is_null());
  const json nested = {{"a", {1, 2, {{"b", nullptr}}}}};
  EXPECT_EQ(read("c", json{{"policies", nested}}, &Arguments::value, "policies").value(), nested);
  EXPECT_EQ(error_of(read("set_policies", json::object(), &Arguments::value, "policies")),
            "invalid argument \"policies\" for command \"set_policies\": missing required key policies");
}

TEST(MemberGrantArgument, ObjectAndArrayForms) {
  // Members are found by name, and unknown ones such as "extra" are ignored.
  auto object = read("set_member", json{{"grant",
                                              {{"userId", "u1"},
                                               {"publicKey", "cGs="},
                                               {"role", "write"},
                                               {"existing", false},
                                               {"extra", 1}}}}, &Arguments::member_grant, "grant")
                    .value();
  EXPECT_EQ(object.user_id, "u1");
  EXPECT_EQ(object.public_key, std::optional<std::string>("cGs="));
  EXPECT_EQ(object.role, "write");
  EXPECT_FALSE(object.existing);

  // The public key may be left out of the object form; the array form below needs a null in its
  // place, since position decides there.
  auto no_key = read("set_member", json{{"grant", {{"userId", "u2"}, {"role", "read"}, {"existing", true}}}}, &Arguments::member_grant, "grant")
                    .value();
  EXPECT_EQ(no_key.public_key, std::nullopt);
  EXPECT_TRUE(no_key.existing);

  // The order is user id, public key, role, existing.
  auto array = read("set_member", json{{"grant", {"u3", nullptr, "manager", true}}}, &Arguments::member_grant, "grant").value();
  EXPECT_EQ(array.user_id, "u3");
  EXPECT_EQ(array.public_key, std::nullopt);
  EXPECT_EQ(array.role, "manager");
  EXPECT_TRUE(array.existing);
}

TEST(MemberGrantArgument, Refusals) {
  struct Row {
    json grant;
    const char* reason;
  };
  // An array must have exactly 4 elements, so 3 and 5 are both refused by length. In an object,
  // each of the three required members is left out in turn. A member of the wrong type is
  // described by its value and the expected type, without its name.
  const Row rows[] = {
      {json::array({"u", nullptr, "read"}), "invalid length 3, expected struct MemberGrant with 4 elements"},
      {json::array({"u", nullptr, "read", true, 1}), "invalid length 5, expected struct MemberGrant with 4 elements"},
      {json{{"role", "read"}, {"existing", true}}, "missing field `userId`"},
      {json{{"userId", "u"}, {"existing", true}}, "missing field `role`"},
      {json{{"userId", "u"}, {"role", "read"}}, "missing field `existing`"},
      {json{{"userId", "u"}, {"role", "read"}, {"existing", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {json{{"userId", 7}, {"role", "read"}, {"existing", true}}, "invalid type: integer `7`, expected a string"},
      {json{{"userId", "u"}, {"publicKey", 1}, {"role", "read"}, {"existing", true}},
       "invalid type: integer `1`, expected a string"},
      {json::array({"u", nullptr, 3, true}), "invalid type: integer `3`, expected a string"},
      {json("u"), "invalid type: string \"u\", expected struct MemberGrant"},
      {json(nullptr), "invalid type: null, expected struct MemberGrant"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(error_of(read("set_member", json{{"grant", row.grant}}, &Arguments::member_grant, "grant")),
              std::string("invalid argument \"grant\" for command \"set_member\": ") + row.reason)
        << row.grant.dump();
  }
  // A missing grant is a "required key" of the command, whereas a member missing inside it is a
  // "field".
  EXPECT_EQ(error_of(read("set_member", json::object(), &Arguments::member_grant, "grant")),
            "invalid argument \"grant\" for command \"set_member\": missing required key grant");
}

}  // namespace
}  // namespace zuvavir::desktop
