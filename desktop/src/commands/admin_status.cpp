#include "commands/admin_state.hpp"
#include "commands/signin_commands.hpp"

namespace zuvavir::desktop {

nlohmann::ordered_json admin_status(AdminState& state) {
  // Signed out, the last-server file is read with the lock held.
  return state.session->with_lock(
      [](std::optional<Session>& session) { return admin_status_json(status_from_session(session)); });
}

nlohmann::ordered_json admin_logout(AdminState& state) {
  state.session->clear();
  state.pending_sso->clear();
  return admin_status_json(status_from_session(std::optional<Session>{}));
}

}  // namespace zuvavir::desktop
