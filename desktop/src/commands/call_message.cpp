#include "commands/call_message.hpp"

#include <sodium.h>

#include <exception>
#include <string>
#include <utility>

#include <zuvavir/core/json_record.hpp>

namespace zuvavir::desktop {

namespace {

using nlohmann::json;

// In constant time.
bool key_matches(std::string_view given, std::string_view key) {
  return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

std::unexpected<MessageRefusal> refuse(MessageFault fault, core::SecretJson id = {}) {
  return std::unexpected(MessageRefusal{fault, std::move(id)});
}

// What a message that cannot be read shows of itself: the root object's "key"
// and "id" members in front of the first thing that breaks the reading rules
// (a bad token, the nesting limit, the end of a cut text). A member counts
// once the text goes on past it, to the next member or the closing brace, so
// the last number of a cut text is never taken for the whole one. An id is
// taken when it is a scalar; a container leaves it null.
class LeadingMembers {
 public:
  explicit LeadingMembers(std::optional<std::string_view> key) : required_key_(key) {}

  void read(std::string_view text) {
    (void)json::sax_parse(text.begin(), text.end(), this, json::input_format_t::json, /*strict=*/true,
                          /*ignore_comments=*/false);
  }

  bool key_shown() const { return keys_ == 1 && key_right_; }
  core::SecretJson take_id() { return ids_ == 1 ? std::move(id_) : core::SecretJson(); }

  // The SAX events.
  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return scalar(json(value)); }
  bool string(json::string_t& text) {
    if (depth_ == 1 && member_ == Member::key) key_value_right_ = required_key_ && key_matches(text, *required_key_);
    if (depth_ == 1 && member_ == Member::id) return scalar(json(std::move(text)));
    core::secure_wipe(text);  // the lexer's own buffer: the arguments pass through it
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool key(json::string_t& name) {
    if (depth_ != 1) return true;
    settle();
    member_ = name == "key" ? Member::key : name == "id" ? Member::id : Member::other;
    return true;
  }
  bool start_object(std::size_t) { return deeper(); }
  bool start_array(std::size_t) { return deeper(); }
  bool end_object() {
    if (depth_ == 1) settle();
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Member { other, key, id };

  bool scalar(json value) {
    if (depth_ == 1 && member_ == Member::id) id_value_ = core::SecretJson(std::move(value));
    return true;
  }
  // The same limit as the message's own reading.
  bool deeper() { return depth_++ < core::kJsonNestingLimit; }
  // The root member being read is complete.
  void settle() {
    if (member_ == Member::key) {
      ++keys_;
      key_right_ = key_value_right_;
    } else if (member_ == Member::id) {
      ++ids_;
      id_ = std::move(id_value_);
    }
    member_ = Member::other;
    key_value_right_ = false;
    id_value_ = core::SecretJson();
  }

  std::optional<std::string_view> required_key_;
  std::size_t depth_ = 0;
  Member member_ = Member::other;  // of the root member being read
  bool key_value_right_ = false;   // its value, if it is the key
  core::SecretJson id_value_;      // its value, if it is the id
  int keys_ = 0;
  bool key_right_ = false;
  int ids_ = 0;
  core::SecretJson id_;
};

// A message that was not read, refused for `fault` once it shows the key.
std::unexpected<MessageRefusal> refuse_unread(MessageFault fault, std::string_view text,
                                              std::optional<std::string_view> required_key) {
  LeadingMembers leading(required_key);
  leading.read(text);
  if (required_key && !leading.key_shown()) return refuse(MessageFault::wrong_key);
  return refuse(fault, leading.take_id());
}

// The member `name` moved out of `message`, or none.
std::optional<core::SecretJson> take_member(json& message, const char* name) {
  const auto it = message.find(name);
  if (it == message.end()) return std::nullopt;
  return core::SecretJson(std::move(*it));
}

std::expected<CallMessage, MessageRefusal> decode(std::string_view text, std::optional<std::string_view> required_key) {
  if (text.size() > call_message_limit) {
    return refuse_unread(MessageFault::too_large, text.substr(0, call_message_lead_bytes), required_key);
  }
  // The document wipes every string it still holds when it goes.
  auto document = core::JsonDocument::parse(text);
  if (!document) return refuse_unread(MessageFault::not_an_object, text, required_key);
  if (!document->root().is_object()) return refuse(required_key ? MessageFault::wrong_key : MessageFault::not_an_object);
  const auto repeated = [&](const char* name) { return document->key_repeated(document->root(), name); };
  const bool repeated_key = repeated("key");
  const bool repeated_id = repeated("id");
  const bool repeated_call = repeated_id || repeated("cmd") || repeated("args");
  core::SecretJson message(std::move(*document).take_root());
  json& members = message.get();

  if (required_key) {
    const auto key = members.find("key");
    if (key == members.end() || repeated_key || !key->is_string() ||
        !key_matches(key->get_ref<const std::string&>(), *required_key)) {
      return refuse(MessageFault::wrong_key);
    }
  }
  core::SecretJson id = repeated_id ? core::SecretJson() : take_member(members, "id").value_or(core::SecretJson());
  if (repeated_call) return refuse(MessageFault::repeated_member, std::move(id));

  const auto cmd = members.find("cmd");
  if (cmd == members.end() || !cmd->is_string()) return refuse(MessageFault::no_command, std::move(id));
  std::string command = cmd->get<std::string>();

  core::SecretJson args = take_member(members, "args").value_or(core::SecretJson());
  if (args.get().is_null()) args = core::SecretJson(json::object());
  return CallMessage{std::move(id), std::move(command), std::move(args)};
}

}  // namespace

std::string refusal_text(MessageFault fault) {
  switch (fault) {
    case MessageFault::not_an_object: return "request is not a JSON object";
    case MessageFault::too_large: return "request is larger than " + std::to_string(call_message_limit >> 20) + " MiB";
    case MessageFault::wrong_key: return "request does not carry this launch's key";
    case MessageFault::repeated_member: return "request repeats a member";
    case MessageFault::no_command: return "request has no command name";
  }
  return "request is not a JSON object";
}

std::expected<CallMessage, MessageRefusal> decode_call_message(std::string_view text,
                                                               std::optional<std::string_view> required_key) noexcept {
  try {
    return decode(text, required_key);
  } catch (...) {
    // Only an allocation can fail here; the message is refused like any other
    // that was not read, and without the key shown it is not answered.
    return refuse(required_key ? MessageFault::wrong_key : MessageFault::not_an_object);
  }
}

void deliver_call(const CallMessage& call, const CallHandler& handler, const Reply& reply) noexcept {
  try {
    if (!handler(call.command, call.args.get(), reply)) reply(std::unexpected("Command " + call.command + " not found"));
  } catch (...) {
    try {
      reply(std::unexpected("command " + call.command + " failed"));
    } catch (...) {
      // Nothing is left to answer with; the page's call stays unsettled.
    }
  }
}

core::SecretString encode_answer(Answer answer, const json* id) {
  // Written straight from the answer's own tree: an envelope tree around it
  // would mean copying the id, and the text is written in one pass.
  core::JsonTextWriter text;
  text.text("{");
  if (id != nullptr) text.text(R"("id":)").value(*id).text(",");
  if (answer) {
    text.text(R"("ok":true,"value":)").value(*answer);
  } else {
    json error(std::move(answer.error()));
    text.text(R"("ok":false,"error":)").value(error);
    core::wipe_json_strings(error);
  }
  text.text("}");
  wipe_answer(answer);
  return text.take_secret();
}

void wipe_answer(Answer& answer) noexcept {
  if (answer) {
    core::wipe_json_strings(*answer);
  } else {
    core::secure_wipe(answer.error());
  }
}

}  // namespace zuvavir::desktop
