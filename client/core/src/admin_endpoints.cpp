// The administration endpoints under "/admin": one request each, ids as single
// path segments, bodies with sorted keys.

#include "zuvavir/core/api.hpp"

#include "request_bodies.hpp"
#include "zuvavir/core/base64.hpp"

namespace zuvavir::core {
namespace {

using nlohmann::json;

// The answer of the two create calls: {"id": text}, other keys ignored.
struct CreatedResource {
  std::string id;

  // Fails with the reader's own ApiError when the fields cannot be read, or with json_text's when
  // the id is not usable as text, so a caller holding a CreatedResource has an id that passed both
  // checks.
  static std::expected<CreatedResource, ApiError> from_json(const JsonDocument& document, const json& value) {
    auto fields = RecordFields::read(document, value, {"id"}, 1);
    if (!fields) return std::unexpected(fields.error());
    auto id = json_text(*fields->at(0));
    if (!id) return std::unexpected(id.error());
    // The id is moved out of the local result, which is not used again.
    return CreatedResource{std::move(*id)};
  }
};

// This and the four helpers below pass each id through path_segment on its own and add the fixed
// slashes outside it. Encoding a joined path instead would treat the separators as part of an id.
std::string tenant_path(std::string_view tenant_id) { return "/admin/tenants/" + path_segment(tenant_id); }
std::string user_path(std::string_view user_id) { return "/admin/users/" + path_segment(user_id); }
std::string folder_path(std::string_view folder_id) { return "/admin/shared-folders/" + path_segment(folder_id); }
std::string group_member_path(std::string_view group_id, std::string_view user_id) {
  return "/admin/groups/" + path_segment(group_id) + "/members/" + path_segment(user_id);
}
// Built on folder_path, so a change to the folder prefix reaches the member calls as well.
std::string folder_member_path(std::string_view folder_id, std::string_view user_id) {
  return folder_path(folder_id) + "/members/" + path_segment(user_id);
}

}  // namespace

// Sends the name, plus the parent when there is one, and gives back the id read from the answer. A
// failed request and an answer without a readable id both come back as the ApiError of the step
// that failed.
std::expected<std::string, ApiError> ApiClient::create_tenant(std::string_view name,
                                                              std::optional<std::string_view> parent_id) {
  json body{{"name", name}};
  // Without a parent the key is left out altogether rather than sent as null.
  if (parent_id) body["parentId"] = *parent_id;
  auto answer = post_json("/admin/tenants", body, true);
  if (!answer) return std::unexpected(answer.error());
  auto created = answer->read_record<CreatedResource>();
  if (!created) return std::unexpected(created.error());
  // The explicit move is needed: a member of a local is not moved implicitly on return, so the
  // string would be copied.
  return std::move(created->id);
}

// A partial change: only the arguments that are present enter the body. With active = false and no
// name the body is {"active":false}.
std::expected<void, ApiError> ApiClient::update_tenant(std::string_view tenant_id,
                                                       std::optional<std::string_view> name,
                                                       std::optional<bool> active) {
  // Starts as an empty object because a default-constructed json is null; with neither argument
  // given the body is then {} and not null.
  json body = json::object();
  // Tests whether the optional holds a value, not the value itself, so false is still sent. An
  // empty name is sent in the same way.
  if (active) body["active"] = *active;
  if (name) body["name"] = *name;
  return send_dropping_answer("PATCH", tenant_path(tenant_id), detail::compact_json(body));
}

std::expected<void, ApiError> ApiClient::delete_tenant(std::string_view tenant_id) {
  return delete_(tenant_path(tenant_id));
}

std::expected<FreeJson, ApiError> ApiClient::tenant_domains(std::string_view tenant_id) {
  return get_json(tenant_path(tenant_id) + "/domains");
}

// The whole list travels in one body; an empty vector gives {"domains":[]}, not a missing key.
std::expected<void, ApiError> ApiClient::set_tenant_domains(std::string_view tenant_id,
                                                            const std::vector<std::string>& domains) {
  return put_json(tenant_path(tenant_id) + "/domains", json{{"domains", domains}});
}

// Names one domain in a POST, unlike set_tenant_domains, and hands the answer back as free JSON
// for the caller to interpret.
std::expected<FreeJson, ApiError> ApiClient::claim_domain(std::string_view tenant_id, std::string_view domain) {
  auto answer = post_json(tenant_path(tenant_id) + "/claim-domain", json{{"domain", domain}}, true);
  if (!answer) return std::unexpected(answer.error());
  return answer->read_json();
}

std::expected<void, ApiError> ApiClient::set_sso_only_login(std::string_view tenant_id, bool enabled) {
  return put_json(tenant_path(tenant_id) + "/sso-only", json{{"enabled", enabled}});
}

std::expected<void, ApiError> ApiClient::set_recovery_admin(std::string_view tenant_id, std::string_view user_id) {
  return put_json(tenant_path(tenant_id) + "/recovery-admin", json{{"userId", user_id}});
}

std::expected<void, ApiError> ApiClient::set_user_role(std::string_view user_id, std::string_view role) {
  return put_json(user_path(user_id) + "/role", json{{"role", role}});
}

std::expected<void, ApiError> ApiClient::set_user_active(std::string_view user_id, bool active) {
  return put_json(user_path(user_id) + "/active", json{{"active", active}});
}

// The caller's JSON is the entire body, with no key wrapped around it and no check of its shape
// here, unlike the role and active calls above.
std::expected<void, ApiError> ApiClient::set_user_permissions(std::string_view user_id, const json& permissions) {
  return put_json(user_path(user_id) + "/permissions", permissions);
}

// Only success or failure is reported; the content of a successful answer is not read.
std::expected<void, ApiError> ApiClient::move_user(std::string_view user_id, std::string_view target_tenant_id) {
  auto answer = post_json(user_path(user_id) + "/move", json{{"targetTenantId", target_tenant_id}}, true);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<FreeJson, ApiError> ApiClient::list_user_devices(std::string_view user_id) {
  return get_json(user_path(user_id) + "/devices");
}

std::expected<FreeJson, ApiError> ApiClient::get_user_escrow(std::string_view user_id) {
  return get_json(user_path(user_id) + "/escrow");
}

// The recovery code itself is not a parameter: the caller passes its ticket hash and the vault key
// already wrapped. The salt and parameters must be the ones the wrapping key was derived with,
// since another salt or cost gives a different key. No lengths are checked here.
std::expected<void, ApiError> ApiClient::create_user_recovery(std::string_view user_id, Bytes ticket_hash,
                                                              const KdfParams& kdf, Bytes salt,
                                                              Bytes wrapped_vault_key) {
  // nlohmann::json keeps object keys sorted, so the order written here does not affect the text
  // sent.
  const json body{{"kdf", detail::kdf_object(kdf, salt)},
                  {"ticketHash", base64_encode(ticket_hash)},
                  {"wrappedVaultKey", base64_encode(wrapped_vault_key)}};
  auto answer = post_json(user_path(user_id) + "/recovery", body, true);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<void, ApiError> ApiClient::approve_device(std::string_view device_id, Bytes sealed_vault_key) {
  auto answer = post_json("/admin/devices/" + path_segment(device_id) + "/approve",
                          json{{"sealedVaultKey", base64_encode(sealed_vault_key)}}, true);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

// Unlike create_tenant and create_shared_folder, this returns no id, so a caller that needs one
// must get it by another call.
std::expected<void, ApiError> ApiClient::create_group(std::string_view name) {
  auto answer = post_json("/admin/groups", json{{"name", name}}, true);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<void, ApiError> ApiClient::delete_group(std::string_view group_id) {
  return delete_("/admin/groups/" + path_segment(group_id));
}

std::expected<void, ApiError> ApiClient::set_group_member(std::string_view group_id, std::string_view user_id,
                                                          bool member) {
  // Both directions use the same path; only the method differs, PUT with an empty object to add
  // and DELETE to remove.
  const std::string path = group_member_path(group_id, user_id);
  if (member) return put_json(path, json::object());
  return delete_(path);
}

// The folder key arrives already sealed and is only Base64-encoded here. The new folder's id is
// read from the answer as in create_tenant.
std::expected<std::string, ApiError> ApiClient::create_shared_folder(std::string_view name,
                                                                     Bytes sealed_folder_key) {
  auto answer = post_json("/admin/shared-folders",
                          json{{"name", name}, {"wrappedFolderKey", base64_encode(sealed_folder_key)}}, true);
  if (!answer) return std::unexpected(answer.error());
  auto created = answer->read_record<CreatedResource>();
  if (!created) return std::unexpected(created.error());
  return std::move(created->id);
}

std::expected<void, ApiError> ApiClient::delete_shared_folder(std::string_view folder_id) {
  return delete_(folder_path(folder_id));
}

std::expected<void, ApiError> ApiClient::set_member(std::string_view folder_id, std::string_view user_id,
                                                    std::string_view role, std::optional<Bytes> sealed_folder_key) {
  json body{{"role", role}};
  // Without a key the body carries the role alone, for example {"role":"..."}. A present but empty
  // key still sends the member, with an empty text.
  if (sealed_folder_key) body["wrappedFolderKey"] = base64_encode(*sealed_folder_key);
  return put_json(folder_member_path(folder_id, user_id), body);
}

std::expected<void, ApiError> ApiClient::remove_member(std::string_view folder_id, std::string_view user_id) {
  return delete_(folder_member_path(folder_id, user_id));
}

std::expected<FreeJson, ApiError> ApiClient::test_sso_config() {
  // The call has no arguments, but the body is still an empty object; a default json would be sent
  // as null.
  auto answer = post_json("/admin/sso-config/test", json::object(), true);
  if (!answer) return std::unexpected(answer.error());
  return answer->read_json();
}

std::expected<FreeJson, ApiError> ApiClient::create_scim_token(std::string_view name) {
  auto answer = post_json("/admin/scim-tokens", json{{"name", name}}, true);
  if (!answer) return std::unexpected(answer.error());
  return answer->read_json();
}

std::expected<void, ApiError> ApiClient::delete_scim_token(std::string_view token_id) {
  return delete_("/admin/scim-tokens/" + path_segment(token_id));
}

std::expected<FreeJson, ApiError> ApiClient::list_audit(std::string_view query) {
  // The query is appended as it stands, with no separator or encoding added, so it must bring its
  // own '?' and be encoded already: "?a=1" gives "/admin/audit?a=1", and an empty query gives the
  // bare path.
  return get_json("/admin/audit" + std::string(query));
}

}  // namespace zuvavir::core
