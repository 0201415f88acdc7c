// The record reader over every wire record the console reads from a server.
// The first byte picks the record, the rest is the answer body. Besides not
// crashing: whatever the reader accepts is JSON nlohmann accepts too, and every
// JSON text without a byte-order mark or NUL and at most 128 levels deep is
// accepted as a value (the records may still refuse it).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuvavir/core/json_record.hpp"
#include "zuvavir/core/records.hpp"

#include "property.hpp"

namespace {

using namespace zuvavir::core;

// Deepest bracket nesting of a text nlohmann accepted (so strings are well formed).
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

template <class R>
bool reads(std::string_view body) {
  return read_record<R>(body).has_value();
}

bool read_as(std::uint8_t choice, std::string_view body) {
  switch (choice % 11) {
    case 0: return reads<TokenPair>(body);
    case 1: return reads<WireKdf>(body);
    case 2: return reads<Resp>(body);
    case 3: return reads<LoginData>(body);
    case 4: return reads<MeFolder>(body);
    case 5: return reads<RecoveryInfo>(body);
    case 6: return reads<MeData>(body);
    case 7: return reads<SsoSession>(body);
    case 8: return reads<SsoAvailability>(body);
    case 9: {
      auto value = read_json_value(body);
      if (value) (void)policies_from_json(*value);
      return value.has_value();
    }
    default: {
      auto kdf = read_record<WireKdf>(body);
      if (kdf) (void)decode_salt(kdf->salt);
      return kdf.has_value();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool record = read_as(data[0], body);

  auto value = read_json_value(body);
  // A record is read from a value the plain reader takes as well.
  require(!record || value.has_value(), "a record is read only from a value the plain reader takes");
  const bool plain = nlohmann::json::accept(body);
  if (value) {
    require(plain, "what the reader takes is JSON nlohmann accepts");
    // The nesting limit keeps dump() from recursing without bound. The free
    // value is passed on as it is: its text is the map-ordered tree's.
    require(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) ==
                nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            "a free value writes the text of nlohmann's own tree of the body");
  }
  const bool excluded = body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos;
  require(!plain || excluded || nesting_depth(body) > kJsonNestingLimit || value.has_value(),
          "JSON within the nesting limit, without BOM or NUL, is read");
  return 0;
}
