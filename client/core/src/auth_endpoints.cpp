// Pre-login and login: unauthorised POSTs made before the client has a token.

#include "zuvavir/core/api.hpp"

#include "request_bodies.hpp"
#include "zuvavir/core/base64.hpp"

namespace zuvavir::core {

std::expected<Resp, ApiError> ApiClient::prelogin(std::string_view email) {
  auto answer = post_json("/auth/prelogin", nlohmann::json{{"email", email}}, false);
  if (!answer) return std::unexpected(answer.error());
  return answer->read_record<Resp>();
}

// The key travels as base64 in a body built by the wiping serialiser, and no earlier token is sent
// along.
std::expected<LoginData, ApiError> ApiClient::login(std::string_view email, Bytes auth_key) {
  auto answer = send("POST", "/auth/login",
                     detail::compact_json_wiping(nlohmann::json{{"authKey", base64_encode(auth_key)}, {"email", email}}),
                     false);
  if (!answer) return std::unexpected(answer.error());
  auto data = answer->read_record<LoginData>();
  if (!data) return std::unexpected(data.error());
  // Set only once the record has been read, so a failed login leaves any earlier token in place;
  // later authorised calls use the new one.
  set_token(data->access_token.view());
  return data;
}

}  // namespace zuvavir::core
