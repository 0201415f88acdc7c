// The call-message decoder of the window's bridge and the headless driver:
// any bytes give a call or a refusal, never a crash or an exception, with and
// without a required key; a decoded call's answer, and a refusal's, can always
// be written. The key only takes answers away: a message answered under it is
// read as without it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/call_message.hpp"
#include "property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view key = "0123456789abcdef";
  auto bare = zuvavir::desktop::decode_call_message(text);
  auto keyed = zuvavir::desktop::decode_call_message(text, key);
  for (const auto* decoded : {&bare, &keyed}) {
    const auto& call = *decoded;
    if (!call) {
      (void)zuvavir::desktop::encode_answer(std::unexpected(zuvavir::desktop::refusal_text(call.error().fault)),
                                            &call.error().id.get());
      continue;
    }
    // Echoing the id and the arguments must not throw or recurse without bound.
    (void)zuvavir::desktop::encode_answer(nlohmann::ordered_json(call->args.get()), &call->id.get());
  }
  if (!keyed && keyed.error().fault == zuvavir::desktop::MessageFault::wrong_key) return 0;
  require(keyed.has_value() == bare.has_value(), "the key changes no reading but its own");
  if (keyed) {
    require(keyed->command == bare->command && keyed->id.get() == bare->id.get() &&
                keyed->args.get() == bare->args.get(),
            "a call read with the key is read as without it");
  } else {
    require(keyed.error().fault == bare.error().fault && keyed.error().id.get() == bare.error().id.get(),
            "a refusal under the key is the one without it");
  }
  return 0;
}
