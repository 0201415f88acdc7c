#pragma once
// Shared folders of the active tenant and their members. The console holds
// each folder key sealed to the administrator (the Session's folder-key map);
// admitting a member opens that copy and seals the key to the member.

#include <string>

#include "commands/admin_state.hpp"
#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

Answer list_shared_folders(AdminState& state);
// The ids in the folder-key map; no server call.
Answer keyed_folders(AdminState& state);
// The blocking body of the asynchronous command: answers the new folder's id
// and keeps its sealed key in the map. The key is sealed to the public key of
// the Session's own private key; a profile naming another key is refused.
Answer create_shared_folder(SessionSlot& slot, std::string name);
Answer delete_shared_folder(AdminState& state, std::string folder_id);
Answer set_member(AdminState& state, std::string folder_id, MemberGrant grant);
Answer remove_member(AdminState& state, std::string folder_id, std::string user_id);

}  // namespace zuvavir::desktop
