#pragma once
// The wire records the console reads from the server, fields in wire order
// (the order also fixes each record's array form). Read a whole body with
// read_record<R>(body) from json_record.hpp; every refusal is
// ApiError::undecodable().

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvavir/core/api_error.hpp"
#include "zuvavir/core/json_record.hpp"
#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

// Answer of the refresh call.
struct TokenPair {
  SecretString access_token;
  SecretString refresh_token;

  static std::expected<TokenPair, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
};

// Key-derivation parameters on the wire; `algorithm` is carried, not examined.
struct WireKdf {
  std::string algorithm;
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  std::string salt;  // Base64

  static std::expected<WireKdf, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
};

// The pre-login answer.
struct Resp {
  WireKdf kdf;
  nlohmann::json policies;  // null when absent

  static std::expected<Resp, ApiError> from_json(JsonDocument&, const nlohmann::json&);
};

// The login answer.
struct LoginData {
  std::string user_id;
  std::string email;
  SecretString access_token;
  SecretString refresh_token;
  std::string wrapped_vault_key;  // Base64 of a 72-byte wrapped key

  static std::expected<LoginData, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
};

// One shared folder whose key the account holds.
struct MeFolder {
  std::string id;
  std::string name;
  std::string role;
  std::string wrapped_folder_key;  // Base64 of an 80-byte sealed key

  static std::expected<MeFolder, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
};

// The account's recovery set-up; the default value is the empty recovery block.
struct RecoveryInfo {
  bool enabled = false;
  std::string admin_id;
  std::optional<std::string> admin_public_key;
  std::optional<std::string> escrowed_to;

  static std::expected<RecoveryInfo, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
};

// The answer of "/me".
struct MeData {
  std::string user_id;
  std::string email;
  bool is_admin = false;
  std::optional<std::string> public_key;
  std::optional<std::string> enc_private_key;
  nlohmann::json policies;  // free value, null when absent
  std::vector<MeFolder> shared_folders;
  std::optional<std::string> tenant_id;
  std::optional<std::string> role;
  RecoveryInfo recovery;
  bool sso_only_login = false;

  static std::expected<MeData, ApiError> from_json(JsonDocument&, const nlohmann::json&);
};

// The answer of the single sign-on code exchange.
struct SsoSession {
  std::string user_id;
  std::string email;
  SecretString access_token;
  SecretString refresh_token;
  bool has_vault = false;
  std::optional<std::string> wrapped_vault_key;  // Base64, 72 bytes
  std::optional<WireKdf> kdf;

  static std::expected<SsoSession, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
};

// The single sign-on availability answer; the default value is "not available".
struct SsoAvailability {
  bool enabled = false;
  bool required = false;
  std::string provider;

  static std::expected<SsoAvailability, ApiError> from_json(const JsonDocument&, const nlohmann::json&);
};

// Policies as the console itself reads them, with defaults and clamps.
struct Policies {
  std::uint64_t min_master_password_length = 10;  // 8..128
  std::uint64_t generator_min_length = 8;         // 4..128
  std::uint64_t max_auto_lock_minutes = 0;        // 0..1440, 0 = no limit
  std::string shared_folder_creation = "admins";
};

// Never fails: a missing or malformed member takes its default.
Policies policies_from_json(const nlohmann::json& value);

// The salt of a WireKdf as bytes (strict Base64); failure is Server "bad salt encoding".
std::expected<std::vector<std::uint8_t>, ApiError> decode_salt(std::string_view salt);

}  // namespace zuvavir::core
