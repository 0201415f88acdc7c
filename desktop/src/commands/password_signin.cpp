/*
 * Signs an administrator in with an email and master password. password_signin fetches the
 * account's key-derivation parameters, derives the master key and splits it in two: the
 * authentication key goes to the server, the encryption key opens the wrapped vault key that login
 * returns. The first failure ends the work with its text. The session slot is written only on
 * success, so a failed attempt leaves an earlier session in place.
 */
#include <utility>

#include <zuvavir/core/api.hpp>
#include <zuvavir/core/base64.hpp>
#include <zuvavir/core/crypto.hpp>
#include <zuvavir/core/records.hpp>
#include <zuvavir/core/server_url.hpp>

#include "commands/admin_state.hpp"
#include "commands/finish_signin.hpp"
#include "commands/signin_commands.hpp"
#include "commands/signin_steps.hpp"

namespace zuvavir::desktop {
namespace {

std::expected<Session, std::string> password_signin(std::string server_url, const std::string& email,
                                                    std::string_view master_password) {
  auto canonical = core::normalize_server_address(server_url);
  if (!canonical) return std::unexpected(core::server_address_error_text(canonical.error()));
  // One client makes both calls and is then handed over to finish_login; on an early return it is
  // destroyed with this frame.
  auto client = std::make_unique<core::ApiClient>(core::server_base_url(*canonical));

  // Has to precede the derivation: the salt and costs belong to the account, and other values
  // would give different keys from the same password.
  auto prelogin = client->prelogin(email);
  if (!prelogin) return std::unexpected(core::api_error_text(prelogin.error()));

  auto master_key = derive_server_master_key(prelogin->kdf, master_password);
  if (!master_key) return std::unexpected(std::move(master_key.error()));
  auto subkeys = core::derive_subkeys(master_key->span());
  if (!subkeys) return std::unexpected(core::crypto_error_text(subkeys.error()));

  auto login = client->login(email, subkeys->authentication_key.span());
  if (!login) {
    // Only a 401 is reworded, without telling which of the two was wrong. Other failures, such as
    // an unreachable server, keep their own text.
    if (login.error().kind == core::ApiError::Kind::Unauthorized) {
      return std::unexpected(std::string("invalid email or master password"));
    }
    return std::unexpected(core::api_error_text(login.error()));
  }
  auto wrapped = core::base64_decode(login->wrapped_vault_key);
  if (!wrapped) return std::unexpected(wrapped.error());
  auto vault_key = core::open_vault_key(subkeys->encryption_key.span(), *wrapped);
  if (!vault_key) return std::unexpected(std::string("could not decrypt vault key (wrong password?)"));
  // The master key and subkeys wipe themselves as this frame ends.

  return finish_login(std::move(client), std::move(login->email), std::move(*canonical), std::move(*vault_key),
                      std::move(login->refresh_token));
}

}  // namespace

// Blocks for at least two server calls and a key derivation. master_password is a view, so the
// caller's buffer must live until this returns.
Answer admin_login(AdminState& state, std::string server_url, std::string email,
                   std::string_view master_password) {
  // Keeps the slot alive across the work, which holds no lock.
  const std::shared_ptr<SessionSlot> slot = state.session;
  auto session = password_signin(std::move(server_url), email, master_password);
  if (!session) return std::unexpected(std::move(session.error()));
  return store_session(*slot, std::move(*session));
}

}  // namespace zuvavir::desktop
