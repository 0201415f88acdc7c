#pragma once
// The one reader of a call message, for the window's bridge and the headless
// driver alike, and the one writer of its answer. A message is one JSON object
// {key, id, cmd, args}: "key" is looked at only where a key is required, "id"
// is any JSON value (null when absent), "cmd" a string, "args" any JSON value
// ({} when absent or null). The message is read like server JSON: at most 128
// levels deep, no byte-order mark, nothing after the value; and only when it
// is at most call_message_limit bytes long. A message may carry a master
// password, an answer a recovery code or a SCIM token: the decoded call and
// every answer text wipe themselves.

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

// The longest message read. The largest calls hand back what an answer gave
// the page: set_policies the policies get_policies read, set_sso_config the
// configuration, set_tenant_domains the domain list, each from an answer body
// of at most 32 MiB. The page's JSON text of such a value is no longer than
// the body but for numbers written out in full (1e9 as 1000000000); twice the
// body limit leaves room for those and the message around the value. Reading
// costs seconds and several times the text's size in memory, so a longer
// message is refused before it is parsed.
inline constexpr std::size_t call_message_limit = 64 * 1024 * 1024;
// Of a longer message, only this many leading bytes are read, for its key and
// its id: the page's script writes those first.
inline constexpr std::size_t call_message_lead_bytes = 4096;

// With a required key, a message that does not show that key is wrong_key
// whatever else is wrong with it, and the bridge drops exactly those
// unanswered; every other refusal is answered. A message that cannot be read
// (or is too long to be) shows the key and its id only in the root object's
// members in front of its first fault (of a too long one, in its leading
// bytes), each followed by another member or the closing brace.
enum class MessageFault {
  wrong_key,        // a key is required and the message does not show it once and right
  too_large,        // longer than call_message_limit
  not_an_object,    // not JSON, too deep, a byte-order mark, or not an object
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
