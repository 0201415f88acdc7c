/*
 * Turns parsed JSON answers into typed records, and a policy object into bounded settings. In a
 * record's from_json, RecordFields::read looks the members up by name, take runs a reader on each
 * slot in turn, and the local struct is returned only if all of them succeed. The slots follow the
 * order of the name list, so the indexes given to at() must change with it. Errors from read are
 * passed on as they are, while a failed reader ends in the undecodable error. Policies are kept as
 * raw JSON and interpreted by policies_from_json, which falls back to defaults where a record
 * would be refused.
 */
#include "zuvavir/core/records.hpp"

#include <algorithm>

#include "zuvavir/core/base64.hpp"

namespace zuvavir::core {

using nlohmann::json;

namespace {

// Reads an optional member into `out` (left at its default when absent).
// All-or-nothing is kept by the callers, which build a local and return it
// only when every member was taken.
template <class T, class Reader>
bool take(const json* member, Reader&& reader, T& out) {
  // A null pointer means the member is absent; a JSON null is a member like any other and still
  // goes to the reader, which decides whether to accept it.
  if (member == nullptr) return true;
  auto value = reader(*member);
  // The reader's own error is dropped here, so a failure deep inside a nested record reaches the
  // caller as a plain false and becomes refused().
  if (!value) return false;
  out = std::move(*value);
  return true;
}

std::unexpected<ApiError> refused() { return std::unexpected(ApiError::undecodable()); }

// A free member taken over whole: the document is read once, so it is moved
// out rather than copied.
auto free_value(JsonDocument& document) {
  // The lambda holds the document by reference and needs it non-const, which is why Resp and
  // MeData take a mutable document while the other records take a const one. Once it has run, the
  // member inside the document must not be read again.
  return [&document](const json& value) -> std::expected<json, ApiError> { return document.take(value); };
}

}  // namespace

std::expected<TokenPair, ApiError> TokenPair::from_json(const JsonDocument& document, const json& value) {
  auto fields = RecordFields::read(document, value, {"accessToken", "refreshToken"}, 2);
  if (!fields) return std::unexpected(fields.error());
  TokenPair out;
  // Tokens are read with json_secret_text, not with json_text as ordinary strings are. The chain
  // stops at the first failure and may leave `out` half filled, but it is then discarded.
  if (!take(fields->at(0), json_secret_text, out.access_token) || !take(fields->at(1), json_secret_text, out.refresh_token)) {
    return refused();
  }
  return out;
}

std::expected<WireKdf, ApiError> WireKdf::from_json(const JsonDocument& document, const json& value) {
  auto fields =
      RecordFields::read(document, value, {"algorithm", "memoryKiB", "iterations", "parallelism", "salt"}, 5);
  if (!fields) return std::unexpected(fields.error());
  WireKdf out;
  if (!take(fields->at(0), json_text, out.algorithm) || !take(fields->at(1), json_u32, out.memory_kib) ||
      !take(fields->at(2), json_u32, out.iterations) || !take(fields->at(3), json_u32, out.parallelism) ||
      !take(fields->at(4), json_text, out.salt)) {
    return refused();
  }
  return out;
}

std::expected<Resp, ApiError> Resp::from_json(JsonDocument& document, const json& value) {
  auto fields = RecordFields::read(document, value, {"kdf", "policies"}, 1);
  if (!fields) return std::unexpected(fields.error());
  Resp out;
  // Binds the document, so that the two-argument from_json fits the one-argument reader that take
  // calls.
  auto kdf = [&](const json& member) { return WireKdf::from_json(document, member); };
  if (!take(fields->at(0), kdf, out.kdf) || !take(fields->at(1), free_value(document), out.policies)) return refused();
  return out;
}

std::expected<LoginData, ApiError> LoginData::from_json(const JsonDocument& document, const json& value) {
  auto fields = RecordFields::read(
      document, value, {"userId", "email", "accessToken", "refreshToken", "wrappedVaultKey"}, 5);
  if (!fields) return std::unexpected(fields.error());
  LoginData out;
  if (!take(fields->at(0), json_text, out.user_id) || !take(fields->at(1), json_text, out.email) ||
      !take(fields->at(2), json_secret_text, out.access_token) || !take(fields->at(3), json_secret_text, out.refresh_token) ||
      !take(fields->at(4), json_text, out.wrapped_vault_key)) {
    return refused();
  }
  return out;
}

std::expected<MeFolder, ApiError> MeFolder::from_json(const JsonDocument& document, const json& value) {
  auto fields = RecordFields::read(document, value, {"id", "name", "role", "wrappedFolderKey"}, 4);
  if (!fields) return std::unexpected(fields.error());
  MeFolder out;
  if (!take(fields->at(0), json_text, out.id) || !take(fields->at(1), json_text, out.name) ||
      !take(fields->at(2), json_text, out.role) || !take(fields->at(3), json_text, out.wrapped_folder_key)) {
    return refused();
  }
  return out;
}

std::expected<RecoveryInfo, ApiError> RecoveryInfo::from_json(const JsonDocument& document, const json& value) {
  auto fields = RecordFields::read(document, value, {"enabled", "adminId", "adminPublicKey", "escrowedTo"}, 1);
  if (!fields) return std::unexpected(fields.error());
  RecoveryInfo out;
  if (!take(fields->at(0), json_bool, out.enabled) || !take(fields->at(1), json_text, out.admin_id) ||
      !take(fields->at(2), json_optional_text, out.admin_public_key) ||
      !take(fields->at(3), json_optional_text, out.escrowed_to)) {
    return refused();
  }
  return out;
}

std::expected<MeData, ApiError> MeData::from_json(JsonDocument& document, const json& value) {
  auto fields = RecordFields::read(document, value,
                                   {"userId", "email", "isAdmin", "publicKey", "encPrivateKey", "policies",
                                    "sharedFolders", "tenantId", "role", "recovery", "ssoOnlyLogin"},
                                   2);
  if (!fields) return std::unexpected(fields.error());
  // One unreadable folder refuses the whole record rather than being skipped. An empty array gives
  // an empty list, while a value that is no array, null included, is refused.
  auto folders = [&](const json& member) -> std::expected<std::vector<MeFolder>, ApiError> {
    if (!member.is_array()) return refused();
    std::vector<MeFolder> list;
    list.reserve(member.size());
    for (const json& element : member) {
      auto folder = MeFolder::from_json(document, element);
      if (!folder) return std::unexpected(folder.error());
      list.push_back(std::move(*folder));
    }
    return list;
  };
  auto recovery = [&](const json& member) { return RecoveryInfo::from_json(document, member); };
  MeData out;
  if (!take(fields->at(0), json_text, out.user_id) || !take(fields->at(1), json_text, out.email) ||
      !take(fields->at(2), json_bool, out.is_admin) || !take(fields->at(3), json_optional_text, out.public_key) ||
      !take(fields->at(4), json_optional_text, out.enc_private_key) ||
      !take(fields->at(5), free_value(document), out.policies) || !take(fields->at(6), folders, out.shared_folders) ||
      !take(fields->at(7), json_optional_text, out.tenant_id) ||
      !take(fields->at(8), json_optional_text, out.role) || !take(fields->at(9), recovery, out.recovery) ||
      !take(fields->at(10), json_bool, out.sso_only_login)) {
    return refused();
  }
  return out;
}

std::expected<SsoSession, ApiError> SsoSession::from_json(const JsonDocument& document, const json& value) {
  auto fields = RecordFields::read(
      document, value,
      {"userId", "email", "accessToken", "refreshToken", "hasVault", "wrappedVaultKey", "kdf"}, 5);
  if (!fields) return std::unexpected(fields.error());
  auto kdf = [&](const json& member) -> std::expected<std::optional<WireKdf>, ApiError> {
    // An explicit null is a successful read of an empty optional, so take returns true and the
    // session carries no kdf. Without this branch the null would go to WireKdf::from_json, which
    // looks for named members.
    if (member.is_null()) return std::optional<WireKdf>{};
    auto read = WireKdf::from_json(document, member);
    if (!read) return std::unexpected(read.error());
    return std::optional<WireKdf>{std::move(*read)};
  };
  SsoSession out;
  if (!take(fields->at(0), json_text, out.user_id) || !take(fields->at(1), json_text, out.email) ||
      !take(fields->at(2), json_secret_text, out.access_token) || !take(fields->at(3), json_secret_text, out.refresh_token) ||
      !take(fields->at(4), json_bool, out.has_vault) ||
      !take(fields->at(5), json_optional_text, out.wrapped_vault_key) || !take(fields->at(6), kdf, out.kdf)) {
    return refused();
  }
  return out;
}

std::expected<SsoAvailability, ApiError> SsoAvailability::from_json(const JsonDocument& document,
                                                                    const json& value) {
  auto fields = RecordFields::read(document, value, {"enabled", "required", "provider"}, 2);
  if (!fields) return std::unexpected(fields.error());
  SsoAvailability out;
  if (!take(fields->at(0), json_bool, out.enabled) || !take(fields->at(1), json_bool, out.required) ||
      !take(fields->at(2), json_text, out.provider)) {
    return refused();
  }
  return out;
}

namespace {

// A member written as an integer without sign, fraction or exponent.
std::optional<std::uint64_t> plain_unsigned(const json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  // The parser stores integers without a minus sign as unsigned, so a parsed 12 or 0 returns here.
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  // Built (not parsed) values store positive integers signed; "-0" parses signed too.
  if (member->is_number_integer() && member->get<std::int64_t>() > 0) {
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  // Values such as -3, -0, 1.5 or "12" end here and count as if the member were missing.
  return std::nullopt;
}

}  // namespace

// Each member is judged on its own: a missing or unusable one keeps the default from Policies
// without affecting the rest, and a value that is no object yields the defaults throughout.
Policies policies_from_json(const json& value) {
  Policies policies;
  if (!value.is_object()) return policies;
  if (auto length = plain_unsigned(value, "minMasterPasswordLength")) {
    // Lengths out of range are pulled to the nearest bound, not ignored: 3 becomes 8, 12 stays and
    // 500 becomes 128. The clamp works in 64 bits before the value is stored in the field, so a
    // huge number cannot wrap into a small one.
    policies.min_master_password_length = std::clamp<std::uint64_t>(*length, 8, 128);
  }
  if (auto length = plain_unsigned(value, "generatorMinLength")) {
    policies.generator_min_length = std::clamp<std::uint64_t>(*length, 4, 128);
  }
  if (auto minutes = plain_unsigned(value, "maxAutoLockMinutes")) {
    // Only the upper end is bounded: 5000 becomes 1440, one day, and 0 stays 0.
    policies.max_auto_lock_minutes = std::min<std::uint64_t>(*minutes, 1440);
  }
  auto creation = value.find("sharedFolderCreation");
  if (creation != value.end() && creation->is_string()) {
    policies.shared_folder_creation = creation->get<std::string>();
  }
  return policies;
}

// WireKdf keeps the salt as text and leaves the decoding to this function, which reports bad
// Base64 as a server error and not as the undecodable error of the record readers.
std::expected<std::vector<std::uint8_t>, ApiError> decode_salt(std::string_view salt) {
  auto bytes = base64_decode(salt);
  if (!bytes) return std::unexpected(ApiError::server("bad salt encoding"));
  return std::move(*bytes);
}

}  // namespace zuvavir::core
