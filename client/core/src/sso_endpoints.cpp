// Single sign-on: the code exchange (unauthorised) and the first vault of an
// account that has none (authorised with the exchange's token).

#include "zuvavir/core/api.hpp"

#include "request_bodies.hpp"
#include "zuvavir/core/base64.hpp"

namespace zuvavir::core {

std::expected<SsoSession, ApiError> ApiClient::sso_exchange(std::string_view code) {
  auto answer = send("POST", "/auth/sso/exchange", detail::compact_json_wiping(nlohmann::json{{"code", code}}), false);
  if (!answer) return std::unexpected(answer.error());
  auto session = answer->read_record<SsoSession>();
  if (!session) return std::unexpected(session.error());
  set_token(session->access_token.view());
  return session;
}

std::expected<void, ApiError> ApiClient::sso_setup_vault(Bytes auth_key, const KdfParams& kdf, Bytes salt,
                                                         Bytes wrapped_vault_key) {
  nlohmann::json body{{"authKey", base64_encode(auth_key)},
                      {"kdf", detail::kdf_object(kdf, salt)},
                      {"wrappedVaultKey", base64_encode(wrapped_vault_key)}};
  auto answer = send("POST", "/auth/sso/vault", detail::compact_json_wiping(std::move(body)), true);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace zuvavir::core
