#pragma once
// Debian gives each user a group of their own (and a umask of 002 with it),
// so folders they make may be writable by that group. A folder writable by a
// group that holds no one but its owner can be changed by no other user: as
// safe as the owner's alone.

#include <sys/types.h>

namespace zuvavir::desktop {

// Whether `user` is in `group` and no other user is, as the system's user and
// group databases tell: the group's listed members are `user` alone, and no
// other user has it as their own group. An unknown user or group is not.
bool group_holds_only(gid_t group, uid_t user);

}  // namespace zuvavir::desktop
