#include "commands/call_message.hpp"

#include <sodium.h>

#include <exception>
#include <utility>

#include <zuvavir/core/json_record.hpp>

namespace zuvavir::desktop {

namespace {

using nlohmann::json;

bool key_matches(const json& given, std::string_view key) {
  if (!given.is_string()) return false;
  const auto& text = given.get_ref<const std::string&>();
  return text.size() == key.size() && sodium_memcmp(text.data(), key.data(), key.size()) == 0;
}

std::unexpected<MessageRefusal> refuse(MessageFault fault, core::SecretJson id = {}) {
  return std::unexpected(MessageRefusal{fault, std::move(id)});
}

// The member `name` moved out of `message`, or none.
std::optional<core::SecretJson> take_member(json& message, const char* name) {
  const auto it = message.find(name);
  if (it == message.end()) return std::nullopt;
  return core::SecretJson(std::move(*it));
}

std::expected<CallMessage, MessageRefusal> decode(std::string_view text, std::optional<std::string_view> required_key) {
  // The document wipes every string it still holds when it goes.
  auto document = core::JsonDocument::parse(text);
  if (!document || !document->root().is_object()) return refuse(MessageFault::not_an_object);
  const auto repeated = [&](const char* name) { return document->key_repeated(document->root(), name); };
  const bool repeated_key = repeated("key");
  const bool repeated_id = repeated("id");
  const bool repeated_call = repeated_id || repeated("cmd") || repeated("args");
  core::SecretJson message(std::move(*document).take_root());
  json& members = message.get();

  if (required_key) {
    const auto key = members.find("key");
    if (key == members.end() || repeated_key || !key_matches(*key, *required_key)) {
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
    // Only an allocation can fail here; the message is refused like any other.
    return refuse(MessageFault::not_an_object);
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
