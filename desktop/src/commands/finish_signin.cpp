/*
 * Builds a Session from a client and a vault key, stopping with an error text at the first step
 * that fails. The profile comes first, since the administrator check, the sharing key and the
 * folder keys are all read from it. The server address is saved only after the key steps have
 * succeeded, so a refused sign-in does not replace it.
 */
#include "commands/finish_signin.hpp"

#include <utility>

#include <zuvavir/core/base64.hpp>
#include <zuvavir/core/crypto.hpp>
#include <zuvavir/core/records.hpp>

#include "commands/last_server.hpp"

namespace zuvavir::desktop {
namespace {

// The stored pair opened, or a new one made and uploaded.
std::expected<core::SecretBytes, std::string> sharing_private_key(core::ApiClient& client,
                                                                  const core::MeData& profile,
                                                                  const core::SecretBytes& vault_key) {
  // An absent and an empty field both mean that no pair exists yet. A stored key that does not
  // open is an error and does not lead to a new pair: folder keys sealed to the old public key
  // could not be opened with a new one.
  if (profile.enc_private_key && !profile.enc_private_key->empty()) {
    auto wrapped = core::base64_decode(*profile.enc_private_key);
    if (!wrapped) return std::unexpected(wrapped.error());
    auto opened = core::unwrap_key(vault_key.span(), core::kPrivateKeyLabel, *wrapped);
    // A failed unwrap and a key of the wrong length get the same answer.
    if (!opened || opened->size() != core::kKeyBytes) {
      return std::unexpected(std::string("stored sharing key could not be decrypted"));
    }
    return std::move(*opened);
  }
  core::SecretBytes private_key = core::random_key();
  auto public_key = core::x25519_public_key(private_key.span());
  if (!public_key) return std::unexpected(core::crypto_error_text(public_key.error()));
  auto wrapped = core::wrap_key(vault_key.span(), core::kPrivateKeyLabel, private_key.span());
  if (!wrapped) return std::unexpected(core::crypto_error_text(wrapped.error()));
  const nlohmann::json body = {{"encPrivateKey", core::base64_encode(*wrapped)},
                               {"publicKey", core::base64_encode(*public_key)}};
  // The upload has to succeed before the key is used, or the session would hold a private key
  // whose public half the server does not know.
  auto uploaded = client.post_json("/me/keys", body, true);
  if (!uploaded) return std::unexpected(core::api_error_text(uploaded.error()));
  return private_key;
}

}  // namespace

std::expected<Session, std::string> finish_login(std::unique_ptr<core::ApiClient> client, std::string email,
                                                 std::string server_url, core::SecretBytes vault_key,
                                                 core::SecretString refresh_token) {
  // Wiped on every path when this frame ends.
  const core::SecretBytes owned_vault_key = std::move(vault_key);

  auto profile = client->me();
  if (!profile) return std::unexpected(core::api_error_text(profile.error()));
  // Checked before any key work, so no pair is made or uploaded for an ordinary account.
  if (!profile->is_admin) return std::unexpected(std::string("this account is not a Zuvavir administrator"));

  auto private_key = sharing_private_key(*client, *profile, owned_vault_key);
  if (!private_key) return std::unexpected(std::move(private_key.error()));

  std::unordered_map<std::string, std::vector<std::uint8_t>> folder_keys;
  for (const core::MeFolder& folder : profile->shared_folders) {
    auto sealed = core::base64_decode(folder.wrapped_folder_key);
    // An entry that does not decode is skipped instead of ending the sign-in. set_member then
    // answers for that folder that its key is not held.
    if (sealed) folder_keys.insert_or_assign(folder.id, std::move(*sealed));
  }

  save_last_server(server_url);

  // A missing tenant or role becomes an empty string.
  return Session{std::move(client),
                 std::move(profile->user_id),
                 std::move(email),
                 std::move(server_url),
                 std::move(*private_key),
                 profile->tenant_id.value_or(std::string()),
                 profile->role.value_or(std::string()),
                 std::move(refresh_token),
                 std::move(folder_keys)};
}

}  // namespace zuvavir::desktop
