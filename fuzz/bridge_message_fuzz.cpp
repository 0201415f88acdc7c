// The call-message decoder of the window's bridge and the headless driver:
// any bytes give a call or a refusal, never a crash or an exception, with and
// without a required key; a decoded call's answer can always be written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/call_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto key : {std::optional<std::string_view>{}, std::optional<std::string_view>{"0123456789abcdef"}}) {
    auto call = zuvavir::desktop::decode_call_message(text, key);
    if (!call) {
      (void)zuvavir::desktop::refusal_text(call.error().fault);
      continue;
    }
    // Echoing the id and the arguments must not throw or recurse without bound.
    (void)zuvavir::desktop::encode_answer(nlohmann::ordered_json(call->args.get()), &call->id.get());
  }
  return 0;
}
