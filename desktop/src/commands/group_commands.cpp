/*
 * Passes each group command to the server through signed_in_answer and keeps no group data of its
 * own.
 */
#include "commands/group_commands.hpp"

#include <zuvavir/core/white_space.hpp>

#include "commands/signed_in_call.hpp"

namespace zuvavir::desktop {

using core::ApiClient;

Answer list_groups(AdminState& state) {
  return signed_in_answer(state, [](ApiClient& client) { return client.get_json("/admin/groups"); });
}

Answer create_group(AdminState& state, std::string name) {
  // The view points into name, a by-value parameter that lives until the answer is returned.
  const std::string_view trimmed = core::trim_white_space(name);
  return signed_in_answer(state, [&](ApiClient& client) { return client.create_group(trimmed); });
}

Answer delete_group(AdminState& state, std::string group_id) {
  return signed_in_answer(state, [&](ApiClient& client) { return client.delete_group(group_id); });
}

// One call serves both directions: member is passed on unchanged and tells whether the user is to
// belong to the group.
Answer set_group_member(AdminState& state, std::string group_id, std::string user_id, bool member) {
  return signed_in_answer(state,
                          [&](ApiClient& client) { return client.set_group_member(group_id, user_id, member); });
}

}  // namespace zuvavir::desktop
