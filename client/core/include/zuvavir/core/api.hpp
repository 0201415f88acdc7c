#pragma once
// The console's one road to the vault server: a blocking JSON client over
// libcurl with bearer token, active tenant, status mapping and token refresh,
// and one operation per server endpoint.
//
// Thread-safety: the access token and the active tenant each sit behind their
// own mutex, held only while a value is copied in or out, so set_token and
// set_tenant never wait for a request in progress. Requests themselves run on
// the calling thread and are serialised per client by a transfer mutex (one
// reused connection per client); an unread ApiResponse must be read or dropped
// before the same client's next request, which otherwise abandons it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvavir/core/api_error.hpp"
#include "zuvavir/core/crypto.hpp"
#include "zuvavir/core/json_record.hpp"
#include "zuvavir/core/records.hpp"
#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {

namespace detail {
class HttpTransport;
struct Transfer;
}  // namespace detail

using Bytes = std::span<const std::uint8_t>;

// A request being built. Header values and the body are wiped when it goes.
class HttpRequest {
 public:
  HttpRequest(std::string method, std::string url);
  HttpRequest(HttpRequest&&) noexcept = default;
  HttpRequest& operator=(HttpRequest&&) noexcept = default;
  ~HttpRequest();

  // Adds a header; a value holding a control byte (0-8, 10-31, 127) makes the
  // request unbuildable instead, so it can never be sent.
  HttpRequest& header(std::string name, std::string value);
  HttpRequest& json_body(std::string body);

  bool buildable() const { return buildable_; }
  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }

 private:
  std::string method_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> body_;
  bool buildable_ = true;
};

// Adds "X-Zuvavir-Tenant"; an already unbuildable request passes through unchanged.
HttpRequest with_tenant_header(HttpRequest request, std::string_view tenant_id);

// An id as one path segment: percent-encoded, and "." / ".." escaped so no id
// can change the request path.
std::string path_segment(std::string_view id);

// An answer whose head has arrived; its body is read on demand (each read
// bounded afresh by the body time-out) or dropped unread with the object.
class ApiResponse {
 public:
  ApiResponse(ApiResponse&&) noexcept;
  ApiResponse& operator=(ApiResponse&&) noexcept;
  ~ApiResponse();

  long status() const { return status_; }
  // The whole body; any failure (broken connection, time-out) is
  // ApiError::undecodable(), a body past 32 MiB "response body too large",
  // trailers past 256 KiB "response headers too large".
  // The caller wipes it (it may carry tokens).
  std::expected<std::string, ApiError> read_body();
  // The body as exactly one free JSON value; the body text is wiped.
  std::expected<FreeJson, ApiError> read_json();
  // The body as one record (see json_record.hpp); the body text is wiped.
  template <class R>
  std::expected<R, ApiError> read_record() {
    auto body = read_body();
    if (!body) return std::unexpected(body.error());
    auto record = core::read_record<R>(*body);
    secure_wipe(*body);
    return record;
  }

 private:
  friend class ApiClient;
  ApiResponse(long status, std::shared_ptr<detail::Transfer> transfer);
  long status_ = 0;
  std::shared_ptr<detail::Transfer> transfer_;
};

class ApiClient {
 public:
  // `ApiClient::new`: every trailing "/" of the base URL is removed; nothing else
  // is checked. Aborts the program when libcurl cannot give a handle.
  explicit ApiClient(std::string base_url);
  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  const std::string& base_url() const;

  // Copied into a self-wiping buffer; the one it replaces is wiped.
  void set_token(std::string_view access_token);
  void set_tenant(std::string tenant_id);
  std::string tenant() const;

  // Tests only: shorten the head and body time-outs (30 s each otherwise).
  void set_timeouts_for_testing(std::chrono::milliseconds head, std::chrono::milliseconds body);

  // ---- Transport helpers -------------------------------------------------
  // The only POST helper; the 2xx answer comes back with its body unread.
  std::expected<ApiResponse, ApiError> post_json(std::string_view path, const nlohmann::json& body,
                                                 bool authorised);
  // Authorised GET with the body unread (for callers reading their own record).
  std::expected<ApiResponse, ApiError> get_answer(std::string_view path);
  // Authorised GET, body read as one free JSON value.
  std::expected<FreeJson, ApiError> get_json(std::string_view path);
  // Authorised GET, body read as record R.
  template <class R>
  std::expected<R, ApiError> get_record(std::string_view path) {
    auto answer = get_answer(path);
    if (!answer) return std::unexpected(answer.error());
    return answer->read_record<R>();
  }
  // Authorised PUT / DELETE; the answer's body is never read.
  std::expected<void, ApiError> put_json(std::string_view path, const nlohmann::json& body);
  std::expected<void, ApiError> delete_(std::string_view path);
  std::expected<void, ApiError> del(std::string_view path) { return delete_(path); }

  // 2xx passes the answer through; 401, 409, 429 map to their variants; any
  // other status is Server "HTTP {status}: {body}" (invalid UTF-8 replaced; a
  // body past 1,000 characters cut there and ended with "…", read no further).
  static std::expected<ApiResponse, ApiError> check_status(ApiResponse answer);

  // POST /auth/refresh, unauthorised. Stores the new access token on success only.
  std::expected<TokenPair, ApiError> refresh(std::string_view refresh_token);

  // ---- Sign-in ------------------------------------------------------------
  std::expected<Resp, ApiError> prelogin(std::string_view email);
  // Stores the access token on success only.
  std::expected<LoginData, ApiError> login(std::string_view email, Bytes auth_key);
  std::expected<MeData, ApiError> me();
  // Stores the access token on success only.
  std::expected<SsoSession, ApiError> sso_exchange(std::string_view code);
  std::expected<void, ApiError> sso_setup_vault(Bytes auth_key, const KdfParams& kdf, Bytes salt,
                                                Bytes wrapped_vault_key);

  // ---- Administration -----------------------------------------------------
  // Returns the new tenant's id.
  std::expected<std::string, ApiError> create_tenant(std::string_view name,
                                                     std::optional<std::string_view> parent_id);
  std::expected<void, ApiError> update_tenant(std::string_view tenant_id,
                                              std::optional<std::string_view> name,
                                              std::optional<bool> active);
  std::expected<void, ApiError> delete_tenant(std::string_view tenant_id);
  std::expected<FreeJson, ApiError> tenant_domains(std::string_view tenant_id);
  std::expected<void, ApiError> set_tenant_domains(std::string_view tenant_id,
                                                   const std::vector<std::string>& domains);
  std::expected<FreeJson, ApiError> claim_domain(std::string_view tenant_id, std::string_view domain);
  std::expected<void, ApiError> set_sso_only_login(std::string_view tenant_id, bool enabled);
  std::expected<void, ApiError> set_recovery_admin(std::string_view tenant_id, std::string_view user_id);

  std::expected<void, ApiError> set_user_role(std::string_view user_id, std::string_view role);
  std::expected<void, ApiError> set_user_active(std::string_view user_id, bool active);
  std::expected<void, ApiError> set_user_permissions(std::string_view user_id,
                                                     const nlohmann::json& permissions);
  std::expected<void, ApiError> move_user(std::string_view user_id, std::string_view target_tenant_id);
  std::expected<FreeJson, ApiError> list_user_devices(std::string_view user_id);
  std::expected<FreeJson, ApiError> get_user_escrow(std::string_view user_id);
  std::expected<void, ApiError> create_user_recovery(std::string_view user_id, Bytes ticket_hash,
                                                     const KdfParams& kdf, Bytes salt,
                                                     Bytes wrapped_vault_key);
  std::expected<void, ApiError> approve_device(std::string_view device_id, Bytes sealed_vault_key);

  std::expected<void, ApiError> create_group(std::string_view name);
  std::expected<void, ApiError> delete_group(std::string_view group_id);
  std::expected<void, ApiError> set_group_member(std::string_view group_id, std::string_view user_id,
                                                 bool member);

  // Returns the new folder's id.
  std::expected<std::string, ApiError> create_shared_folder(std::string_view name, Bytes sealed_folder_key);
  std::expected<void, ApiError> delete_shared_folder(std::string_view folder_id);
  std::expected<void, ApiError> set_member(std::string_view folder_id, std::string_view user_id,
                                           std::string_view role,
                                           std::optional<Bytes> sealed_folder_key);
  std::expected<void, ApiError> remove_member(std::string_view folder_id, std::string_view user_id);

  std::expected<FreeJson, ApiError> test_sso_config();
  std::expected<FreeJson, ApiError> create_scim_token(std::string_view name);
  std::expected<void, ApiError> delete_scim_token(std::string_view token_id);
  // `query` is appended to "/admin/audit" unchanged.
  std::expected<FreeJson, ApiError> list_audit(std::string_view query);

 private:
  struct State;
  std::expected<ApiResponse, ApiError> send(std::string method, std::string_view path,
                                            std::optional<std::string> body, bool authorised);
  std::expected<void, ApiError> send_dropping_answer(std::string method, std::string_view path,
                                                     std::optional<std::string> body);
  std::expected<FreeJson, ApiError> send_reading_json(std::string method, std::string_view path,
                                                      std::optional<std::string> body);
  std::unique_ptr<State> state_;
};

}  // namespace zuvavir::core
