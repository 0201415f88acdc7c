/*
 * Builds HTTP requests for one server, sends them through a shared transport and turns each
 * answer's status into a response or an ApiError. The GET, POST, PUT and DELETE helpers all end in
 * ApiClient::send, which joins the URL, adds the bearer token and tenant when asked, and lets
 * check_status judge the answer before a caller sees it. The body stays unread until read_body,
 * read_json or the error path asks for it, so a response keeps its transfer alive. Token, tenant
 * and timeouts sit in a State under separate mutexes; a client that was moved from has no State,
 * ignores its setters and answers requests with an error.
 */
#include "zuvavir/core/api.hpp"

#include <mutex>

#include "http_transport.hpp"
#include "request_bodies.hpp"
#include "zuvavir/core/secret_bytes.hpp"
#include "zuvavir/core/sso.hpp"
#include "zuvavir/core/utf8.hpp"

namespace zuvavir::core {
namespace {

// Bytes that can never stand in a header value.
bool has_control_byte(std::string_view value) {
  // Reading bytes as unsigned keeps 0x80 and above out of the c < 0x20 test, so UTF-8 text passes;
  // CR, LF and NUL are refused, tab is not.
  for (const unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

ApiError detached_client() { return ApiError::network("builder error"); }

// Enough bytes for the error text's characters of any width, and one more beyond.
constexpr std::size_t kErrorBodyBytes = 4 * detail::kErrorTextCharacters + 4;

}  // namespace

// ---- HttpRequest -----------------------------------------------------------

HttpRequest::HttpRequest(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {}

// Header values and the body may carry the bearer token or login data, so both are wiped before
// their memory is freed. Names, method and URL are not.
HttpRequest::~HttpRequest() {
  for (auto& header : headers_) secure_wipe(header.second);
  if (body_) secure_wipe(*body_);
}

// A control byte, such as a CR LF that would begin a second header line, makes the request
// unbuildable for good. Chained calls go on without effect, and the failure shows only when the
// transport refuses to send.
HttpRequest& HttpRequest::header(std::string name, std::string value) {
  if (!buildable_) return *this;
  if (has_control_byte(name) || has_control_byte(value)) {
    secure_wipe(value);
    buildable_ = false;
    return *this;
  }
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::json_body(std::string body) {
  // A second body replaces the first, whose text is wiped while its buffer is still at hand.
  if (body_) secure_wipe(*body_);
  body_ = std::move(body);
  return *this;
}

// A tenant id with a control byte does not fail here: the request comes back unbuildable, and
// sending it reports the error.
HttpRequest with_tenant_header(HttpRequest request, std::string_view tenant_id) {
  if (!request.buildable()) return request;
  request.header("X-Zuvavir-Tenant", std::string(tenant_id));
  return request;
}

std::string path_segment(std::string_view id) {
  // percent_encode keeps '.', so a bare dot segment would still be one.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return percent_encode(id);
}

// ---- ApiResponse -----------------------------------------------------------

ApiResponse::ApiResponse(long status, std::shared_ptr<detail::Transfer> transfer)
    : status_(status), transfer_(std::move(transfer)) {}
ApiResponse::ApiResponse(ApiResponse&&) noexcept = default;
ApiResponse& ApiResponse::operator=(ApiResponse&&) noexcept = default;
ApiResponse::~ApiResponse() = default;

// Works once per response: the transport marks the body as taken, so a second call gives
// undecodable, as does a response that was moved from.
std::expected<std::string, ApiError> ApiResponse::read_body() {
  if (!transfer_) return std::unexpected(ApiError::undecodable());
  return transfer_->transport->read_body(*transfer_);
}

std::expected<FreeJson, ApiError> ApiResponse::read_json() {
  auto body = read_body();
  if (!body) return std::unexpected(body.error());
  auto value = read_json_value(*body);
  // Wiped whether or not the text parsed, since an answer can hold tokens.
  secure_wipe(*body);
  return value;
}

// ---- ApiClient -------------------------------------------------------------

struct ApiClient::State {
  // The URL and the transport are set in the constructor and not replaced afterwards, so they are
  // read without a lock.
  std::string base_url;
  std::shared_ptr<detail::HttpTransport> transport;

  // Each mutex guards the field declared right after it. No method here holds two at once, so
  // there is no lock order to keep.
  mutable std::mutex token_mutex;
  SecretString access_token;
  mutable std::mutex tenant_mutex;
  std::string tenant_id;
  mutable std::mutex timeouts_mutex;
  detail::Timeouts timeouts;
};

ApiClient::ApiClient(std::string base_url) : state_(std::make_unique<State>()) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  state_->base_url = std::move(base_url);
  // The proxy variables are read once here; later changes to the environment do not reach this
  // client.
  state_->transport = detail::HttpTransport::create(detail::ProxySettings::from_environment());
}

// Defaulted here rather than in the class, because destroying a unique_ptr<State> needs the
// complete State.
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

const std::string& ApiClient::base_url() const {
  // The result is a reference, so a moved-from client needs an empty string that outlives the
  // call.
  static const std::string none;
  return state_ ? state_->base_url : none;
}

void ApiClient::set_token(std::string_view access_token) {
  if (!state_) return;
  SecretString token = SecretString::from_text(access_token);
  std::lock_guard lock(state_->token_mutex);
  state_->access_token = std::move(token);
}

void ApiClient::set_tenant(std::string tenant_id) {
  if (!state_) return;
  std::lock_guard lock(state_->tenant_mutex);
  state_->tenant_id = std::move(tenant_id);
}

// Returns a copy made under the lock; a reference would be read after the lock is gone.
std::string ApiClient::tenant() const {
  if (!state_) return {};
  std::lock_guard lock(state_->tenant_mutex);
  return state_->tenant_id;
}

void ApiClient::set_timeouts_for_testing(std::chrono::milliseconds head, std::chrono::milliseconds body) {
  if (!state_) return;
  std::lock_guard lock(state_->timeouts_mutex);
  state_->timeouts = {head, body};
}

std::expected<ApiResponse, ApiError> ApiClient::send(std::string method, std::string_view path,
                                                     std::optional<std::string> body, bool authorised) {
  if (!state_) return std::unexpected(detached_client());
  HttpRequest request(std::move(method), state_->base_url + "/api/v1" + std::string(path));
  if (body) request.json_body(std::move(*body));
  if (authorised) {
    constexpr std::string_view scheme = "Bearer ";
    std::string bearer;
    {
      std::lock_guard lock(state_->token_mutex);
      // Sized once, so no shorter copy of the token is freed on the way.
      bearer.reserve(scheme.size() + state_->access_token.size());
      bearer.append(scheme).append(state_->access_token.view());
    }
    request.header("Authorization", std::move(bearer));
    const std::string tenant_id = tenant();
    if (!tenant_id.empty()) request = with_tenant_header(std::move(request), tenant_id);
  }
  detail::Timeouts timeouts;
  {
    std::lock_guard lock(state_->timeouts_mutex);
    timeouts = state_->timeouts;
  }
  // No State mutex is held here, so a slow server cannot block the setters; the token and timeouts
  // in use are the copies taken above.
  auto transfer = state_->transport->send(request, timeouts);
  if (!transfer) return std::unexpected(std::move(transfer.error()));
  // Read before the move: inside one argument list the transfer could already be empty when its
  // status is fetched.
  const long status = (*transfer)->status;
  return check_status(ApiResponse(status, std::move(*transfer)));
}

// The body is never read. Dropping the answer here releases the transfer, whose destructor
// detaches it from the transport.
std::expected<void, ApiError> ApiClient::send_dropping_answer(std::string method, std::string_view path,
                                                              std::optional<std::string> body) {
  auto answer = send(std::move(method), path, std::move(body), true);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<FreeJson, ApiError> ApiClient::send_reading_json(std::string method, std::string_view path,
                                                               std::optional<std::string> body) {
  auto answer = send(std::move(method), path, std::move(body), true);
  if (!answer) return std::unexpected(answer.error());
  return answer->read_json();
}

std::expected<ApiResponse, ApiError> ApiClient::post_json(std::string_view path, const nlohmann::json& body,
                                                          bool authorised) {
  // The text is built without wiping, so bodies with secrets go to send directly with
  // compact_json_wiping, as refresh does.
  return send("POST", path, detail::compact_json(body), authorised);
}

std::expected<ApiResponse, ApiError> ApiClient::get_answer(std::string_view path) {
  return send("GET", path, std::nullopt, true);
}

std::expected<FreeJson, ApiError> ApiClient::get_json(std::string_view path) {
  return send_reading_json("GET", path, std::nullopt);
}

std::expected<void, ApiError> ApiClient::put_json(std::string_view path, const nlohmann::json& body) {
  return send_dropping_answer("PUT", path, detail::compact_json(body));
}

std::expected<void, ApiError> ApiClient::delete_(std::string_view path) {
  return send_dropping_answer("DELETE", path, std::nullopt);
}

// 401, 409 and 429 become fixed errors without reading the body. Other statuses outside 2xx quote
// its start after a prefix such as "HTTP 500: ".
std::expected<ApiResponse, ApiError> ApiClient::check_status(ApiResponse answer) {
  const long status = answer.status();
  if (status >= 200 && status <= 299) return answer;
  if (status == 401) return std::unexpected(ApiError::unauthorized());
  if (status == 409) return std::unexpected(ApiError::email_taken());
  if (status == 429) return std::unexpected(ApiError::rate_limited());
  std::string text = "HTTP " + std::to_string(status) + ": ";
  if (answer.transfer_) {
    // If the body cannot be decoded, the text stops after the prefix, so the status still reaches
    // the caller.
    auto start = answer.transfer_->transport->read_body_start(*answer.transfer_, kErrorBodyBytes);
    if (start) {
      text += utf8_excerpt(start->bytes, detail::kErrorTextCharacters, start->cut);
    } else if (start.error() != ApiError::undecodable()) {
      return std::unexpected(start.error());  // an answer too large to end
    }
  }
  return std::unexpected(ApiError::server(std::move(text)));
}

// Sent without the Authorization header: the refresh token in the body is the credential, so an
// expired access token does not matter.
std::expected<TokenPair, ApiError> ApiClient::refresh(std::string_view refresh_token) {
  if (!state_) return std::unexpected(detached_client());
  auto answer = send("POST", "/auth/refresh",
                     detail::compact_json_wiping(nlohmann::json{{"refreshToken", refresh_token}}), false);
  if (!answer) return std::unexpected(answer.error());
  auto pair = answer->read_record<TokenPair>();
  if (!pair) return std::unexpected(pair.error());
  // Stored only after the whole record was read, so a failed refresh keeps the old token. The
  // client does not keep the refresh token; the caller gets it in the pair.
  set_token(pair->access_token.view());
  return pair;
}

}  // namespace zuvavir::core
