/*
 * Trades the session's refresh token for a new one, keeping the old one when the call fails.
 */
#include "commands/signed_in_call.hpp"

#include <zuvavir/core/records.hpp>

namespace zuvavir::desktop {

bool refresh_session(Session& session) {
  auto tokens = session.client->refresh(session.refresh_token.view());
  if (!tokens) return false;
  session.refresh_token = std::move(tokens->refresh_token);
  return true;
}

}  // namespace zuvavir::desktop
