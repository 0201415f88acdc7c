/*
 * Derives the master key under parameters the server chose, and puts a finished Session in its
 * slot. Both sign-in paths use these steps. The costs are judged before any derivation because
 * their memory and time are spent on this machine.
 */
#include "commands/signin_steps.hpp"

#include <utility>

#include <zuvavir/core/api_error.hpp>
#include <zuvavir/core/crypto.hpp>

namespace zuvavir::desktop {

std::expected<core::SecretBytes, std::string> derive_server_master_key(const core::WireKdf& kdf,
                                                                       std::string_view master_password) {
  auto salt = core::decode_salt(kdf.salt);
  if (!salt) return std::unexpected(core::api_error_text(salt.error()));
  const core::KdfParams params{kdf.memory_kib, kdf.iterations, kdf.parallelism};
  // Both refusals return, so past the switch the costs are within the console's limits.
  switch (core::judge_server_kdf_costs(params)) {
    case core::ServerKdfCosts::AboveLimits:
      return std::unexpected(std::string("the server asks for key-derivation costs above this console's limits"));
    case core::ServerKdfCosts::BelowLimits:
      return std::unexpected(std::string("the server asks for key-derivation costs below this console's limits"));
    case core::ServerKdfCosts::Acceptable:
      break;
  }
  // derive_master_key refuses parameters below its own bounds before running.
  auto master_key = core::derive_master_key(master_password, *salt, params);
  if (!master_key) return std::unexpected(core::crypto_error_text(core::CryptoError::key_derivation()));
  return std::move(*master_key);
}

Answer store_session(SessionSlot& slot, Session session) {
  // Read before the move below, which leaves session without its contents; the answer is then
  // built from this copy.
  const AdminStatus status = status_from_session(session);
  slot.store(std::move(session));
  return admin_status_json(status);
}

}  // namespace zuvavir::desktop
