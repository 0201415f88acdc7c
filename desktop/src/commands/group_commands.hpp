#pragma once
// Groups of the active tenant and their members.

#include <string>

#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

Answer list_groups(AdminState& state);
Answer create_group(AdminState& state, std::string name);
Answer delete_group(AdminState& state, std::string group_id);
// member true adds the user (PUT), false removes them (DELETE).
Answer set_group_member(AdminState& state, std::string group_id, std::string user_id, bool member);

}  // namespace zuvavir::desktop
