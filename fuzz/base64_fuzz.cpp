// The strict Base64 decoder against libsodium's own strict decoder (original
// alphabet, padding required, nothing ignored) on ASCII input. libsodium
// 1.0.18 accepts some bytes >= 0x80, which ours must always refuse. What is
// accepted is canonical: encoding it again gives the input back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "zuvavir/core/base64.hpp"

#include "property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zuvavir::core::base64_decode;
  using zuvavir::core::base64_encode;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Any bytes encode to text that decodes back to them.
  const std::string encoded = base64_encode(std::span(data, size));
  auto round_trip = base64_decode(encoded);
  require(round_trip && std::ranges::equal(*round_trip, std::span(data, size)), "encoded bytes decode back");

  auto ours = base64_decode(text);
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    require(!ours, "a byte >= 0x80 is refused");
    return 0;
  }

  std::vector<unsigned char> theirs(size / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  const bool sodium_ok = sodium_base642bin(theirs.data(), theirs.size(), text.data(), text.size(), nullptr, &length,
                                           &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                         end == text.data() + text.size();
  require(sodium_ok == ours.has_value(), "accepted exactly when libsodium accepts");
  if (ours) {
    require(std::ranges::equal(*ours, std::span(theirs.data(), length)), "the same bytes as libsodium");
    require(base64_encode(*ours) == text, "what is accepted is canonical");
  }
  return 0;
}
