// The one decoder of call messages (the window's bridge and the headless
// driver), the hand-over to the command handler, and the answer text.

#include "commands/call_message.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zuvavir/core/json_record.hpp>

#include "commands/admin_state.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `lead` and then white space up to `at`, where `value` begins.
std::string placed_at(const std::string& lead, std::size_t at, const std::string& value) {
  return lead + std::string(at - lead.size(), ' ') + value;
}

TEST(CallMessage, ReadsIdCommandAndArguments) {
  struct Row {
    std::string text;
    json id;
    const char* command;
    json args;
  };
  const Row rows[] = {
      {R"({"id":1,"cmd":"list_users","args":{"a":[1,"b"]}})", 1, "list_users", {{"a", {1, "b"}}}},
      {R"({"cmd":"admin_status"})", nullptr, "admin_status", json::object()},
      {R"({"id":"x","cmd":"c","args":null})", "x", "c", json::object()},
      // Not an object: passed on, for the argument reader to refuse per key.
      {R"({"id":[1,{"k":2}],"cmd":"c","args":5})", json::array({1, {{"k", 2}}}), "c", 5},
      {R"({"id":null,"cmd":"","args":[]})", nullptr, "", json::array()},
      {" \r\n\t{\"cmd\":\"c\"} \n", nullptr, "c", json::object()},
      // Members the message does not use are ignored; so is a key nobody asked for.
      {R"({"key":5,"cmd":"c","extra":{"x":1}})", nullptr, "c", json::object()},
      // Inside the arguments, a repeated key keeps its last value, as everywhere in free values.
      {R"({"cmd":"c","args":{"a":1,"a":2}})", nullptr, "c", {{"a", 2}}},
      {R"({"cmd":"c","args":)" + nested_arrays(127) + "}", nullptr, "c", json::parse(nested_arrays(127))},
  };
  for (const Row& row : rows) {
    auto call = decode_call_message(row.text);
    ASSERT_TRUE(call.has_value()) << row.text;
    EXPECT_EQ(call->id.get(), row.id) << row.text;
    EXPECT_EQ(call->command, row.command) << row.text;
    EXPECT_EQ(call->args.get(), row.args) << row.text;
  }
}

TEST(CallMessage, RefusesMalformedMessages) {
  struct Row {
    std::string text;
    MessageFault fault;
    json id;  // given back with the refusal once it is known
  };
  const std::vector<Row> rows = {
      {"", MessageFault::not_an_object, nullptr},
      {"   ", MessageFault::not_an_object, nullptr},
      {"{not json", MessageFault::not_an_object, nullptr},
      {"[1,2]", MessageFault::not_an_object, nullptr},
      {R"("cmd")", MessageFault::not_an_object, nullptr},
      {"null", MessageFault::not_an_object, nullptr},
      {R"({"cmd":"c"} {"cmd":"d"})", MessageFault::not_an_object, nullptr},
      {R"({"cmd":"c"}x)", MessageFault::not_an_object, nullptr},
      {"\xEF\xBB\xBF{\"cmd\":\"c\"}", MessageFault::not_an_object, nullptr},
      {std::string("{\"cmd\":\"c\"}\0junk", 15), MessageFault::not_an_object, nullptr},
      {std::string("{\"cmd\":\"c\0\"}", 12), MessageFault::not_an_object, nullptr},
      {"{\"cmd\":\"\xff\"}", MessageFault::not_an_object, nullptr},
      {R"({"cmd":"c",})", MessageFault::not_an_object, nullptr},
      // The root object and 128 levels below it are one too many.
      {R"({"cmd":"c","args":)" + nested_arrays(128) + "}", MessageFault::not_an_object, nullptr},
      {R"({"id":)" + nested_arrays(100000) + R"(,"cmd":"c"})", MessageFault::not_an_object, nullptr},
      {R"({"id":3})", MessageFault::no_command, 3},
      {R"({"id":3,"cmd":null})", MessageFault::no_command, 3},
      {R"({"id":"a","cmd":7,"args":{}})", MessageFault::no_command, "a"},
      {R"({"id":{"n":1},"cmd":["c"]})", MessageFault::no_command, {{"n", 1}}},
      {R"({"id":4,"cmd":"c","cmd":"d"})", MessageFault::repeated_member, 4},
      {R"({"id":4,"cmd":"c","args":{},"args":{"a":1}})", MessageFault::repeated_member, 4},
      {R"({"id":4,"id":5,"cmd":"c"})", MessageFault::repeated_member, nullptr},
      // What cannot be read answers to the id in front of its fault.
      {R"({"id":5,"cmd":"c","args":{"p":"\ud800"}})", MessageFault::not_an_object, 5},
      {R"({"id":"x","cmd":"c","args":)" + nested_arrays(10000) + "}", MessageFault::not_an_object, "x"},
      {"\xEF\xBB\xBF{\"id\":5,\"cmd\":\"c\"}", MessageFault::not_an_object, 5},
      {R"({"id":5,"cmd":"c"}x)", MessageFault::not_an_object, 5},
      {R"({"id":5,"id":6,"args":"\udc00"})", MessageFault::not_an_object, nullptr},
      {R"({"id":[5],"cmd":"c","args":"\ud800"})", MessageFault::not_an_object, nullptr},
      {R"({"args":{"id":5},"x":"\ud800"})", MessageFault::not_an_object, nullptr},
      {R"({"cmd":"c","args":"\ud800","id":5})", MessageFault::not_an_object, nullptr},
      // A number the text ends in may be cut short.
      {R"({"cmd":"c","id":5)", MessageFault::not_an_object, nullptr},
  };
  for (const Row& row : rows) {
    auto call = decode_call_message(row.text);
    ASSERT_FALSE(call.has_value()) << row.text.substr(0, 80);
    EXPECT_EQ(call.error().fault, row.fault) << row.text.substr(0, 80);
    EXPECT_EQ(call.error().id.get(), row.id) << row.text.substr(0, 80);
  }
}

TEST(CallMessage, RequiredKeyIsCheckedBeforeAnythingElseOfTheMessage) {
  const std::string key = "0123456789abcdef";
  struct Row {
    std::string text;
    std::optional<MessageFault> fault;  // none: decoded
  };
  const Row rows[] = {
      {R"({"key":"0123456789abcdef","id":1,"cmd":"c"})", std::nullopt},
      {R"({"id":1,"cmd":"c"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdeF","cmd":"c"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcde","cmd":"c"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdef0","cmd":"c"})", MessageFault::wrong_key},
      {R"({"key":"","cmd":"c"})", MessageFault::wrong_key},
      {R"({"key":null,"cmd":"c"})", MessageFault::wrong_key},
      {R"({"key":["0123456789abcdef"],"cmd":"c"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdef","key":"0123456789abcdef","cmd":"c"})", MessageFault::wrong_key},
      // Without the key nothing else is answered: the bridge drops the message.
      {R"({"id":1})", MessageFault::wrong_key},
      {R"({"id":1,"cmd":"c","cmd":"d"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdef","id":1})", MessageFault::no_command},
      {R"(["0123456789abcdef"])", MessageFault::wrong_key},
      // A message that cannot be read is answered once the key stands in front
      // of its fault, and dropped otherwise.
      {R"({"key":"0123456789abcdef","id":1,"cmd":"c","args":{"p":"\ud800"}})", MessageFault::not_an_object},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"c","args":)" + nested_arrays(10000) + "}",
       MessageFault::not_an_object},
      {"\xEF\xBB\xBF{\"key\":\"0123456789abcdef\",\"cmd\":\"c\"}", MessageFault::not_an_object},
      {R"({"key":"0123456789abcdef","cmd":"c"} {})", MessageFault::not_an_object},
      {R"({"id":1,"cmd":"c","args":"\ud800","key":"0123456789abcdef"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdeF","cmd":"c","args":"\ud800"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdef","key":"0123456789abcdef","args":"\ud800"})", MessageFault::wrong_key},
      {R"({"key":["0123456789abcdef"],"args":"\ud800"})", MessageFault::wrong_key},
      {R"({"args":{"key":"0123456789abcdef"},"x":"\ud800"})", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdef")", MessageFault::wrong_key},
      {R"({"key":"0123456789abcdef",)", MessageFault::wrong_key},
  };
  for (const Row& row : rows) {
    auto call = decode_call_message(row.text, key);
    if (!row.fault) {
      ASSERT_TRUE(call.has_value()) << row.text;
      EXPECT_EQ(call->command, "c");
      continue;
    }
    ASSERT_FALSE(call.has_value()) << row.text;
    EXPECT_EQ(call.error().fault, *row.fault) << row.text;
  }
}

// A message over the limit is refused unread, as reading it would cost seconds
// and a tree several times its size; its leading bytes still show the key and
// the id the page's script writes first. The bulk of each message here is
// white space between members.
TEST(CallMessage, ReadsOnlyTheLeadingBytesOfAMessageOverTheLimit) {
  const std::string key = "0123456789abcdef";
  struct Row {
    std::string lead;
    std::string tail;
    bool keyed;  // read with the key required
    MessageFault fault;
    json id;
  };
  const Row rows[] = {
      {R"({"id":6,"cmd":"admin_status",)", R"("args":{}})", false, MessageFault::too_large, 6},
      {R"({"cmd":"admin_status")", R"(,"id":6})", false, MessageFault::too_large, nullptr},
      {placed_at(R"({"id":)", call_message_lead_bytes - 12, R"(1234,"cmd":"c")"), "}", false,
       MessageFault::too_large, 1234},
      // Cut at the end of the leading bytes, the number would read as 12.
      {placed_at(R"({"id":)", call_message_lead_bytes - 2, R"(1234,"cmd":"c")"), "}", false,
       MessageFault::too_large, nullptr},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"c")", "}", true, MessageFault::too_large, 1},
      {R"({"id":1,"cmd":"c")", R"(,"key":"0123456789abcdef"})", true, MessageFault::wrong_key, nullptr},
      {placed_at(R"({"key":)", call_message_lead_bytes - 10, R"("0123456789abcdef","cmd":"c")"), "}", true,
       MessageFault::wrong_key, nullptr},
  };
  // One text a byte over the limit; each row writes its ends and blanks them again.
  std::string text(call_message_limit + 1, ' ');
  const auto frame = [&text](std::string_view lead, std::string_view tail) {
    std::ranges::copy(lead, text.begin());
    std::ranges::copy(tail, text.end() - static_cast<std::ptrdiff_t>(tail.size()));
  };
  const auto unframe = [&text](std::string_view lead, std::string_view tail) {
    std::fill_n(text.begin(), lead.size(), ' ');
    std::fill_n(text.end() - static_cast<std::ptrdiff_t>(tail.size()), tail.size(), ' ');
  };
  for (const Row& row : rows) {
    frame(row.lead, row.tail);
    auto call = row.keyed ? decode_call_message(text, key) : decode_call_message(text);
    unframe(row.lead, row.tail);
    ASSERT_FALSE(call.has_value()) << row.lead.substr(0, 60);
    EXPECT_EQ(call.error().fault, row.fault) << row.lead.substr(0, 60);
    EXPECT_EQ(call.error().id.get(), row.id) << row.lead.substr(0, 60);
  }

  // A message of exactly the limit is read whole.
  text.pop_back();
  frame(R"({"key":"0123456789abcdef","id":1,"cmd":"c")", "}");
  const auto read = decode_call_message(text, key);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->command, "c");
}

TEST(CallMessage, RefusalTexts) {
  EXPECT_EQ(refusal_text(MessageFault::not_an_object), "request is not a JSON object");
  EXPECT_EQ(refusal_text(MessageFault::too_large), "request is larger than 64 MiB");
  EXPECT_EQ(refusal_text(MessageFault::no_command), "request has no command name");
  EXPECT_EQ(refusal_text(MessageFault::repeated_member), "request repeats a member");
  EXPECT_EQ(refusal_text(MessageFault::wrong_key), "request does not carry this launch's key");
}

// The handler's calls and the answers it was given, one call at a time.
struct Recorder {
  std::vector<Answer> answers;
  Reply reply() {
    return [this](Answer answer) { answers.push_back(std::move(answer)); };
  }
};

TEST(DeliverCall, HandsTheCallOverOrAnswersForTheHandler) {
  auto call = decode_call_message(R"({"cmd":"greet","args":{"name":"Ada"}})");
  ASSERT_TRUE(call.has_value());

  Recorder taken;
  deliver_call(*call,
               [](std::string_view name, const json& args, Reply reply) {
                 reply(nlohmann::ordered_json(std::string(name) + " " + args.at("name").get<std::string>()));
                 return true;
               },
               taken.reply());
  ASSERT_EQ(taken.answers.size(), 1u);
  EXPECT_EQ(*taken.answers[0], "greet Ada");

  Recorder unknown;
  deliver_call(*call, [](std::string_view, const json&, Reply) { return false; }, unknown.reply());
  ASSERT_EQ(unknown.answers.size(), 1u);
  EXPECT_EQ(unknown.answers[0].error(), "Command greet not found");

  Recorder thrown;
  deliver_call(*call, [](std::string_view, const json&, Reply) -> bool { throw std::runtime_error("boom"); },
               thrown.reply());
  ASSERT_EQ(thrown.answers.size(), 1u);
  EXPECT_EQ(thrown.answers[0].error(), "command greet failed");
}

// A server's list passes through as it was read: the text is the one its
// map-ordered tree writes, inside the envelope.
TEST(EncodeAnswer, WritesAServerValueAsItsMapOrderedText) {
  const std::string body =
      R"([{"role":"user","id":"u1","email":"a@example.com","permissions":{"z":true,"a":false}},)"
      R"({"name":"caf\u00e9 \"quoted\" \u0001","id":"u2","id":"u3"},[],{},-0,1.5e300])";
  auto value = core::read_json_value(body);
  ASSERT_TRUE(value);
  const json id = {{"n", 1}, {"a", "x"}};
  EXPECT_EQ(encode_answer(std::move(*value), &id).view(),
            R"({"id":{"a":"x","n":1},"ok":true,"value":)" + json::parse(body).dump() + "}");
}

TEST(EncodeAnswer, KeepsTheStatusOrder) {
  const AdminStatus status{true, "u1", "a@example.com", "https://vault.example.com", "t1", "owner"};
  EXPECT_EQ(encode_answer(admin_status_json(status)).view(),
            R"({"ok":true,"value":{"signedIn":true,"userId":"u1","email":"a@example.com",)"
            R"("serverUrl":"https://vault.example.com","tenantId":"t1","role":"owner"}})");
}

TEST(EncodeAnswer, WritesTheEnvelopeInItsOrder) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["signedIn"] = true;
  record["email"] = "a@example.com";
  const json id = {{"n", 1}};
  EXPECT_EQ(encode_answer(record, &id).view(),
            R"({"id":{"n":1},"ok":true,"value":{"signedIn":true,"email":"a@example.com"}})");
  EXPECT_EQ(encode_answer(std::unexpected(std::string("not signed in"))).view(),
            R"({"ok":false,"error":"not signed in"})");
  EXPECT_EQ(encode_answer(std::unexpected(std::string("HTTP 500: \"x\"\n\x01\xff"))).view(),
            "{\"ok\":false,\"error\":\"HTTP 500: \\\"x\\\"\\n\\u0001\xEF\xBF\xBD\"}");
  EXPECT_EQ(encode_answer(nlohmann::ordered_json(nullptr)).view(), R"({"ok":true,"value":null})");
  // Text that is not UTF-8 is replaced, never thrown on.
  EXPECT_EQ(encode_answer(nlohmann::ordered_json(std::string("a\xff"))).view(), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace zuvavir::desktop
