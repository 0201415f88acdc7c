#pragma once
// Steps shared by the password sign-in and the single sign-on unlock.

#include <expected>
#include <string>
#include <string_view>

#include <zuvavir/core/records.hpp>
#include <zuvavir/core/secret_bytes.hpp>

#include "commands/admin_state.hpp"
#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

// The salt decoded ("server error: bad salt encoding"), the costs held to the
// console's upper limits ("the server asks for key-derivation costs above
// this console's limits") and its floor ("... below this console's limits"),
// Argon2's own bounds checked and Argon2id run over the password ("key
// derivation failed"). The algorithm name is not looked at.
std::expected<core::SecretBytes, std::string> derive_server_master_key(const core::WireKdf& kdf,
                                                                       std::string_view master_password);

// Builds the signed-in status, then stores the Session in place of any earlier
// one; answers that status.
Answer store_session(SessionSlot& slot, Session session);

}  // namespace zuvavir::desktop
