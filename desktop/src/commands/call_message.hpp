#pragma once
// The one reader of a call message, for the window's bridge and the headless
// driver alike, and the one writer of its answer. A message is one JSON object
// {key, id, cmd, args}: "key" is looked at only where a key is required, "id"
// is any JSON value (null when absent), "cmd" a string, "args" any JSON value
// ({} when absent or null). The message is read like server JSON: at most 128
// levels deep, no byte-order mark, nothing after the value. A message may
// carry a master password, an answer a recovery code or a SCIM token: the
// decoded call and every answer text wipe themselves.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <zuvavir/core/secret_bytes.hpp>
#include <zuvavir/core/secret_json.hpp>

#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

struct CallMessage {
  core::SecretJson id;  // null when the message has none
  std::string command;
  core::SecretJson args;
};

// In the order they are checked; the first two come before the key is known
// to be right, so the bridge drops those unanswered.
enum class MessageFault {
  not_an_object,    // not JSON, too deep, a byte-order mark, or not an object
  wrong_key,        // a key is required and the message's is missing or another
  repeated_member,  // "id", "cmd" or "args" given twice
  no_command,       // "cmd" missing or not a string
};

struct MessageRefusal {
  MessageFault fault;
  core::SecretJson id;  // the message's id once it is known, else null
};

// The answer text of a refusal: "request is not a JSON object", ...
std::string refusal_text(MessageFault fault);

// Never throws. With `required_key`, a message must carry exactly that key
// (compared in constant time).
std::expected<CallMessage, MessageRefusal> decode_call_message(
    std::string_view text, std::optional<std::string_view> required_key = std::nullopt) noexcept;

// The shell's command handler as a call sees it.
using CallHandler = std::function<bool(std::string_view name, const nlohmann::json& args, Reply reply)>;

// Hands `call` to `handler`; answers "Command {name} not found" when the
// handler does not take it and "command {name} failed" when it throws, so
// nothing unwinds into the caller's C callback.
void deliver_call(const CallMessage& call, const CallHandler& handler, const Reply& reply) noexcept;

// {"ok": true, "value": ...} or {"ok": false, "error": ...}, led by "id" when
// one is given. The answer is wiped on the way.
core::SecretString encode_answer(Answer answer, const nlohmann::json* id = nullptr);

// Wipes every string an answer holds (an answer that is never sent).
void wipe_answer(Answer& answer) noexcept;

}  // namespace zuvavir::desktop
