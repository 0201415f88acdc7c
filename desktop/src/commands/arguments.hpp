#pragma once
// Typed reading of a command's arguments from the call's JSON object, with the
// shell's argument-error text for the first key that fails.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zuvavir/core/secret_bytes.hpp>
#include <zuvavir/core/secret_json.hpp>

namespace zuvavir::desktop {

// The `grant` argument of `set_member`: an object with these keys, or an array
// of exactly four values in this order.
struct MemberGrant {
  std::string user_id;
  std::optional<std::string> public_key;
  std::string role;
  bool existing = false;
};

// `invalid argument "{key}" for command "{command}": {reason}`
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// How a JSON value is named in a type-mismatch reason: `string "false"`,
// "integer `5`", "null", "sequence", "map", ...
std::string describe_json_value(const nlohmann::json& value);

// Reads the arguments of one call. Every reader fails with the complete
// argument-error text.
class Arguments {
 public:
  template <typename T>
  using Read = std::expected<T, std::string>;

  // Keeps a reference to `args`, which must outlive the reader.
  Arguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}
  Arguments(std::string_view command, nlohmann::json&& args) = delete;

  Read<std::string> text(std::string_view key) const;
  // A text argument that is a secret (a master password), copied straight
  // into a self-wiping buffer.
  Read<core::SecretString> secret_text(std::string_view key) const;
  Read<bool> boolean(std::string_view key) const;
  // JSON null and a missing key both give none.
  Read<std::optional<std::string>> optional_text(std::string_view key) const;
  Read<std::optional<bool>> optional_boolean(std::string_view key) const;
  Read<std::vector<std::string>> texts(std::string_view key) const;
  // Any JSON value, null included; only a missing key fails.
  Read<nlohmann::json> value(std::string_view key) const;
  // The same for a value that holds a secret (a client secret), copied
  // straight into a tree that wipes its strings.
  Read<core::SecretJson> secret_value(std::string_view key) const;
  Read<MemberGrant> member_grant(std::string_view key) const;

 private:
  // The value under `key`, nullptr when absent, or the error for a payload
  // that is not an object.
  Read<const nlohmann::json*> find(std::string_view key) const;
  std::string fail(std::string_view key, std::string_view reason) const;
  Read<const nlohmann::json*> required(std::string_view key) const;
  Read<const std::string*> required_text(std::string_view key) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace zuvavir::desktop
