/*
 * Turns a pending single sign-on and the master password into a stored Session. complete takes the
 * entry from its slot, gives the client its access token, then unlocks the existing vault or sets
 * up a first one; both branches yield the vault key that finish_login needs. Because the entry is
 * used up first, a wrong password means going through the browser again.
 */
#include <utility>

#include <zuvavir/core/api.hpp>
#include <zuvavir/core/crypto.hpp>
#include <zuvavir/core/records.hpp>

#include "commands/admin_state.hpp"
#include "commands/finish_signin.hpp"
#include "commands/signin_commands.hpp"
#include "commands/signin_steps.hpp"

namespace zuvavir::desktop {
namespace {

// Unicode scalar values of valid UTF-8 text: every byte that does not
// continue a sequence.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 masks to C0 and counts, A9 masks
    // to 80 and does not, giving 1.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A first vault for a sign-on account: returns the new vault key.
std::expected<core::SecretBytes, std::string> set_up_vault(core::ApiClient& client,
                                                           std::string_view master_password) {
  core::Policies policies;
  // When the profile cannot be fetched, the default-constructed policies stay in force and setup
  // goes on with their minimum length.
  if (auto profile = client.me()) policies = core::policies_from_json(profile->policies);
  // Measured in characters, not bytes: with a minimum of 12, six two-byte letters are refused
  // although they fill 12 bytes.
  if (character_count(master_password) < policies.min_master_password_length) {
    return std::unexpected("master password must be at least " +
                           std::to_string(policies.min_master_password_length) + " characters");
  }
  const std::vector<std::uint8_t> salt = core::random_salt();
  auto master_key = core::derive_master_key(master_password, salt, core::kConsoleKdfParams);
  if (!master_key) return std::unexpected(core::crypto_error_text(core::CryptoError::key_derivation()));
  auto subkeys = core::derive_subkeys(master_key->span());
  if (!subkeys) return std::unexpected(core::crypto_error_text(subkeys.error()));
  // Random rather than derived from the password; the password's encryption key only wraps it.
  core::SecretBytes vault_key = core::random_key();
  auto wrapped = core::wrap_key(subkeys->encryption_key.span(), core::kVaultKeyLabel, vault_key.span());
  if (!wrapped) return std::unexpected(core::crypto_error_text(wrapped.error()));
  // Salt and costs go along because a later sign-in must derive the same keys from them. The vault
  // key is returned only after the server has taken the wrapped copy, as otherwise no later
  // sign-in could recover it.
  auto stored = client.sso_setup_vault(subkeys->authentication_key.span(), core::kConsoleKdfParams, salt, *wrapped);
  if (!stored) return std::unexpected(core::api_error_text(stored.error()));
  return vault_key;
}

// Makes no server call. The parameters came from the server, so they pass through the same cost
// limits as in a password sign-in.
std::expected<core::SecretBytes, std::string> unlock_vault(const PendingVault& vault,
                                                           std::string_view master_password) {
  auto master_key = derive_server_master_key(vault.kdf, master_password);
  if (!master_key) return std::unexpected(std::move(master_key.error()));
  auto subkeys = core::derive_subkeys(master_key->span());
  if (!subkeys) return std::unexpected(core::crypto_error_text(subkeys.error()));
  // This is where a wrong password shows: the derivation above succeeds with it too, but gives a
  // key that does not open the vault key.
  auto vault_key = core::open_vault_key(subkeys->encryption_key.span(), vault.wrapped_vault_key);
  if (!vault_key) return std::unexpected(std::string("wrong master password"));
  return std::move(*vault_key);
}

std::expected<Session, std::string> complete(PendingSsoSlot& pending_slot, std::string_view master_password) {
  // Taken before any check: whatever happens next, nothing stays pending.
  std::optional<PendingSso> pending = pending_slot.take();
  if (!pending) return std::unexpected(std::string("no single sign-on session is in progress"));
  // Must come before the branch below, since set_up_vault calls the server through this client.
  pending->client->set_token(pending->access_token.view());
  pending->access_token.clear();  // the client holds it now

  auto vault_key = pending->vault ? unlock_vault(*pending->vault, master_password)
                                  : set_up_vault(*pending->client, master_password);
  if (!vault_key) return std::unexpected(std::move(vault_key.error()));
  return finish_login(std::move(pending->client), std::move(pending->email), std::move(pending->server_url),
                      std::move(*vault_key), std::move(pending->refresh_token));
}

}  // namespace

Answer admin_sso_complete(AdminState& state, std::string_view master_password) {
  const std::shared_ptr<PendingSsoSlot> pending_slot = state.pending_sso;
  const std::shared_ptr<SessionSlot> session_slot = state.session;
  auto session = complete(*pending_slot, master_password);
  if (!session) return std::unexpected(std::move(session.error()));
  // Reached only on success; after a failure an earlier session is still in its slot.
  return store_session(*session_slot, std::move(*session));
}

}  // namespace zuvavir::desktop
