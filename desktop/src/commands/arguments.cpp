/*
 * Reads typed values out of a call's JSON arguments and reports the first failure as text. The
 * readers build on each other: find looks a key up, required rejects an absent one, and
 * required_text also checks for a string. Lookups pass pointers into the caller's JSON, and the
 * public readers copy from them only after the type check. The grant helpers return bare reasons,
 * which member_grant wraps with the command and key.
 */
#include "commands/arguments.hpp"


namespace zuvavir::desktop {

namespace {

using nlohmann::json;

// An array where text is expected gives "invalid type: sequence, expected a string".
std::string mismatch(const json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

constexpr std::string_view kGrantRecord = "struct MemberGrant";

// One field of a grant: a required text or boolean, or an optional text.
std::expected<std::string, std::string> grant_text(const json* value, std::string_view field) {
  // Only the missing case names the field; a wrong type is described by its value alone.
  if (value == nullptr) return std::unexpected("missing field `" + std::string(field) + "`");
  if (!value->is_string()) return std::unexpected(mismatch(*value, "a string"));
  return value->get<std::string>();
}

std::expected<bool, std::string> grant_flag(const json* value, std::string_view field) {
  if (value == nullptr) return std::unexpected("missing field `" + std::string(field) + "`");
  if (!value->is_boolean()) return std::unexpected(mismatch(*value, "a boolean"));
  return value->get<bool>();
}

std::expected<std::optional<std::string>, std::string> grant_optional_text(const json* value) {
  // An absent key and a JSON null both count as no value, so neither is an error.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(mismatch(*value, "a string"));
  return std::optional<std::string>{value->get<std::string>()};
}

// The four fields in record order; nullptr stands for an absent key.
std::expected<MemberGrant, std::string> grant_from_fields(const json* user_id, const json* public_key,
                                                          const json* role, const json* existing) {
  // Each field is checked before the next one is looked at, so the first bad field in this order
  // decides the error. A grant with no userId and a numeric role reports only the userId.
  MemberGrant grant;
  auto id = grant_text(user_id, "userId");
  if (!id) return std::unexpected(id.error());
  grant.user_id = std::move(*id);
  auto key = grant_optional_text(public_key);
  if (!key) return std::unexpected(key.error());
  grant.public_key = std::move(*key);
  auto role_text = grant_text(role, "role");
  if (!role_text) return std::unexpected(role_text.error());
  grant.role = std::move(*role_text);
  auto flag = grant_flag(existing, "existing");
  if (!flag) return std::unexpected(flag.error());
  grant.existing = *flag;
  return grant;
}

// Accepts a grant as an object or as an array of four. Extra keys of an object are ignored, while
// an array of any other length is refused.
std::expected<MemberGrant, std::string> read_grant(const json& value) {
  if (value.is_object()) {
    auto field = [&value](const char* name) -> const json* {
      auto it = value.find(name);
      // The pointer refers into value itself, so it is good only while that JSON lives unchanged.
      return it == value.end() ? nullptr : &*it;
    };
    return grant_from_fields(field("userId"), field("publicKey"), field("role"), field("existing"));
  }
  if (value.is_array()) {
    if (value.size() != 4) {
      return std::unexpected(
          "invalid length " + std::to_string(value.size()) + ", expected " + std::string(kGrantRecord) + " with 4 elements");
    }
    // Positions replace names here, and no pointer is null. A JSON null is therefore fine in
    // second place but a type mismatch in the other three.
    return grant_from_fields(&value[0], &value[1], &value[2], &value[3]);
  }
  return std::unexpected(mismatch(value, kGrantRecord));
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid argument \"" + std::string(key) + "\" for command \"" + std::string(command) + "\": " + std::string(reason);
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string(value.get<bool>() ? "boolean `true`" : "boolean `false`");
    case json::value_t::string:
      // Replacement keeps bytes that are not UTF-8 from throwing out of dump().
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    // Leaves the switch for the fallback text below, which also covers a type value outside the
    // enumeration.
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string Arguments::fail(std::string_view key, std::string_view reason) const {
  return argument_error(command_, key, reason);
}

Arguments::Read<const json*> Arguments::find(std::string_view key) const {
  // This check comes before any lookup, so even the optional readers fail when the payload is not
  // an object.
  if (!args_.is_object()) return std::unexpected(fail(key, "expected a value for key " + std::string(key)));
  auto it = args_.find(key);
  // Absence is a success holding nullptr, which lets each caller decide whether it is an error.
  return it == args_.end() ? nullptr : &*it;
}

Arguments::Read<const json*> Arguments::required(std::string_view key) const {
  auto found = find(key);
  // An error from find passes through unchanged. A key holding JSON null has a real pointer and
  // gets past this test, so the type checks of the callers must deal with it.
  if (found && *found == nullptr) return std::unexpected(fail(key, "missing required key " + std::string(key)));
  return found;
}

Arguments::Read<const std::string*> Arguments::required_text(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(fail(key, mismatch(**found, "a string")));
  // Hands out the string inside the arguments without copying it, so secret_text makes no ordinary
  // string copy on the way to its own buffer.
  return &(*found)->get_ref<const std::string&>();
}

Arguments::Read<std::string> Arguments::text(std::string_view key) const {
  auto found = required_text(key);
  if (!found) return std::unexpected(found.error());
  return **found;
}

Arguments::Read<core::SecretString> Arguments::secret_text(std::string_view key) const {
  auto found = required_text(key);
  if (!found) return std::unexpected(found.error());
  return core::SecretString::from_text(**found);
}

Arguments::Read<bool> Arguments::boolean(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  // JSON null is a mismatch here, unlike in optional_boolean, where it means none.
  if (!(*found)->is_boolean()) return std::unexpected(fail(key, mismatch(**found, "a boolean")));
  return (*found)->get<bool>();
}

Arguments::Read<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const json* value = *found;
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(fail(key, mismatch(*value, "a string")));
  return std::optional<std::string>{value->get<std::string>()};
}

Arguments::Read<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const json* value = *found;
  if (value == nullptr || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return std::unexpected(fail(key, mismatch(*value, "a boolean")));
  return std::optional<bool>{value->get<bool>()};
}

Arguments::Read<std::vector<std::string>> Arguments::texts(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  const json& value = **found;
  if (!value.is_array()) return std::unexpected(fail(key, mismatch(value, "a sequence")));
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const json& element : value) {
    // One element of the wrong type fails the whole list, and the reason describes that element
    // without its position. An empty array gives an empty list.
    if (!element.is_string()) return std::unexpected(fail(key, mismatch(element, "a string")));
    list.push_back(element.get<std::string>());
  }
  return list;
}

Arguments::Read<json> Arguments::value(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  // Copies the whole tree, so the result does not depend on the arguments staying alive.
  return **found;
}

Arguments::Read<core::SecretJson> Arguments::secret_value(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  return core::SecretJson(**found);
}

Arguments::Read<MemberGrant> Arguments::member_grant(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  auto grant = read_grant(**found);
  // Adds the command and key to the bare reason. A missing role in the grant of set_member ends
  // as: invalid argument "grant" for command "set_member", followed by the missing field.
  if (!grant) return std::unexpected(fail(key, grant.error()));
  return grant;
}

}  // namespace zuvavir::desktop
