// The argument reader of the native commands over any JSON value (strings with
// any bytes, every number kind, nesting), read with every reader under a few
// keys. Each read either succeeds or fails with the argument-error text for
// that key and command; nothing throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "commands/arguments.hpp"
#include "property.hpp"

namespace {

using nlohmann::json;
using zuvavir::desktop::Arguments;

// Containers are made only at depths 0 to 5, so arrays and objects nest at most six deep and
// make_value's recursion is bounded.
constexpr int kMaxDepth = 6;

json make_value(FuzzedDataProvider& input, int depth) {
  // At the depth limit the range ends at 6, which leaves out arrays and objects. Strings hold two
  // numbers, 5 and 6, and so come up twice as often as any other kind.
  const int kind = input.ConsumeIntegralInRange(0, depth >= kMaxDepth ? 6 : 8);
  switch (kind) {
    case 0: return nullptr;
    case 1: return input.ConsumeBool();
    case 2: return input.ConsumeIntegral<std::int64_t>();
    case 3: return input.ConsumeIntegral<std::uint64_t>();
    case 4: return input.ConsumeFloatingPoint<double>();
    case 5:
    case 6: return input.ConsumeRandomLengthString(64);
    case 7: {
      json array = json::array();
      const int count = input.ConsumeIntegralInRange(0, 6);
      // The loop also stops when the input runs out, since further elements would no longer depend
      // on it.
      for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) array.push_back(make_value(input, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      const int count = input.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        std::string key = input.ConsumeRandomLengthString(16);
        // The key is read in a statement of its own, which fixes the order in which bytes are
        // used. A repeated key replaces the earlier value.
        object[key] = make_value(input, depth + 1);
      }
      return object;
    }
  }
}

// A template because the readers return different result types. The error is looked at only when
// the read failed.
template <class Read>
void check(const Read& read, const std::string& prefix) {
  require(read || read.error().starts_with(prefix), "a failed read names its key and command");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string command = input.ConsumeRandomLengthString(16);
  const std::string own_key = input.ConsumeRandomLengthString(16);
  // The top level may be any kind, not just an object, so the readers also meet arguments that
  // have no keys at all.
  const json args = make_value(input, 0);
  const Arguments arguments(command, args);

  (void)zuvavir::desktop::describe_json_value(args);
  for (const std::string& key : {std::string("grant"), std::string("userId"), std::string("ids"), own_key}) {
    // An empty detail leaves just the part of the text that names the command and key, which every
    // reader's error must start with.
    const std::string prefix = zuvavir::desktop::argument_error(command, key, "");
    check(arguments.text(key), prefix);
    check(arguments.boolean(key), prefix);
    check(arguments.optional_text(key), prefix);
    check(arguments.optional_boolean(key), prefix);
    check(arguments.texts(key), prefix);
    check(arguments.value(key), prefix);
    check(arguments.member_grant(key), prefix);
  }
  return 0;
}
