/*
 * Turns a session, or the lack of one, into the status record and then into JSON. Only plain text
 * fields are copied, so the private key and refresh token never reach the answer.
 */
#include "commands/admin_state.hpp"

#include "commands/last_server.hpp"

namespace zuvavir::desktop {

AdminStatus status_from_session(const Session& session) {
  return AdminStatus{true, session.user_id, session.email, session.server_url, session.tenant_id, session.role};
}

AdminStatus status_from_session(const std::optional<Session>& session) {
  if (session) return status_from_session(*session);
  // The other fields keep their defaults, so they come out as false and null.
  AdminStatus status;
  status.server_url = read_last_server();
  return status;
}

nlohmann::ordered_json admin_status_json(const AdminStatus& status) {
  const auto text = [](const std::optional<std::string>& value) -> nlohmann::ordered_json {
    if (value) return *value;
    return nullptr;
  };
  // An ordered object keeps insertion order, so the assignments below fix the key order of the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["signedIn"] = status.signed_in;
  out["userId"] = text(status.user_id);
  out["email"] = text(status.email);
  out["serverUrl"] = text(status.server_url);
  out["tenantId"] = text(status.tenant_id);
  out["role"] = text(status.role);
  return out;
}

std::string serialize_admin_status(const AdminStatus& status) { return admin_status_json(status).dump(); }

}  // namespace zuvavir::desktop
