#pragma once
// Reading server JSON: one value with only white space around it, no BOM, at
// most 128 levels deep (enforced while parsing, so hostile depth never reaches
// a recursive routine), plus the record rules shared by every wire record.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvavir/core/api_error.hpp"
#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

inline constexpr std::size_t kJsonNestingLimit = 128;

// A free value from a server answer (a list, a configuration) as the console
// passes it on: object keys in ascending byte order, as nlohmann's default
// map keeps them, in the insertion-ordered tree that answers are made of, so
// handing it on as an answer copies nothing.
using FreeJson = nlohmann::ordered_json;

// Exactly one JSON value; a repeated key keeps its last value. Every refusal
// is ApiError::undecodable().
std::expected<FreeJson, ApiError> read_json_value(std::string_view body);

// A parsed body that remembers which keys occurred twice in which object, so
// records can refuse them while free values inside stay untouched. A body may
// carry tokens: every string still held is wiped when the document goes.
class JsonDocument {
 public:
  static std::expected<JsonDocument, ApiError> parse(std::string_view body);

  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

  const nlohmann::json& root() const { return root_; }
  // Whether `key` occurred more than once in `object` (a value of this document).
  bool key_repeated(const nlohmann::json& object, std::string_view key) const;

  // Moves `value` (a value of this document, such as a free member a record
  // keeps) out of the tree, leaving null; its strings are no longer wiped here.
  nlohmann::json take(const nlohmann::json& value);

  // Hands the tree over; the duplicate knowledge goes with the document.
  nlohmann::json take_root() && { return std::move(root_); }

 private:
  friend class JsonDocumentBuilder;
  JsonDocument() = default;
  nlohmann::json root_;
  // (object, key) for each key met again in an object, sorted once the
  // document is read; the key points at the name in the object's own member,
  // so an entry costs two pointers however long the name.
  struct Repeat {
    const void* object;
    const std::string* key;
  };
  std::vector<Repeat> repeated_;
  // Containers overwritten by a repeated key, kept alive so no later object
  // can take the address of one of them and inherit its repeated keys.
  std::vector<nlohmann::json> replaced_;
};

// The members of one record, by field position, under the object-or-array
// rule: keys compared exactly, unknown keys skipped, a record key given twice
// refused; or an array of the values in field order that reaches the last
// required field and is no longer than the record.
class RecordFields {
 public:
  // `keys` in field order; the first `required` of them must be present.
  // Fails when `value` is neither form or breaks a rule above.
  static std::expected<RecordFields, ApiError> read(const JsonDocument& document,
                                                    const nlohmann::json& value,
                                                    std::initializer_list<std::string_view> keys,
                                                    std::size_t required);

  // The member for field `index`, or nullptr when absent.
  const nlohmann::json* at(std::size_t index) const { return members_[index]; }

 private:
  std::vector<const nlohmann::json*> members_;
};

// Typed field values; each refuses a value of the wrong type.
std::expected<std::string, ApiError> json_text(const nlohmann::json& value);
// A text that is a secret (a token), copied straight into a self-wiping buffer.
std::expected<SecretString, ApiError> json_secret_text(const nlohmann::json& value);
// Null means none.
std::expected<std::optional<std::string>, ApiError> json_optional_text(const nlohmann::json& value);
std::expected<bool, ApiError> json_bool(const nlohmann::json& value);
// A JSON integer from 0 to 4294967295, written without sign, fraction or exponent.
std::expected<std::uint32_t, ApiError> json_u32(const nlohmann::json& value);

// One record read from a whole body: the record type provides
//   static std::expected<R, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
// (the document not const where the record takes a free member over).
template <class R>
std::expected<R, ApiError> read_record(std::string_view body) {
  auto document = JsonDocument::parse(body);
  if (!document) return std::unexpected(document.error());
  return R::from_json(*document, document->root());
}

}  // namespace zuvavir::core
