#pragma once
// What the console has the web engine load into its web processes runs with
// everything those processes hold, so it comes only from a folder beside the
// program that no other user could have written or put in its place: every
// folder from `/` down to the program's is owned by the user running the
// console or by root and writable by no other user, nor by a group that holds
// anyone else (see private_group.hpp) (above the program's folder, a sticky
// folder of root's such as /tmp is allowed: others may add to it but not
// rename or remove what the user or root put there),
// the folder beside the program and each file in it are owned and writable
// alike, and none of them is a symbolic link. The folder is held open once it
// has been checked, so what is loaded later comes from that folder even when
// a path to it has changed since. Another user who could change any of these
// could as well change what runs, so this holds as long as the program itself
// is the one installed.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "shell/file_descriptor.hpp"

namespace zuvavir::desktop {

// A checked folder, open.
struct CheckedFolder {
  std::string path;           // as it was checked
  FileDescriptor descriptor;  // the folder itself, close-on-exec
};

// Whether the user running the console is the only user in `group`.
using OwnGroupCheck = bool (*)(gid_t group);

// As the system's user and group databases tell.
bool is_own_private_group(gid_t group);

// The folder `folder` beside `program` (an absolute path without symbolic
// links), holding `file`; the reason it may not be used otherwise, with what
// to do about it where the reason is that others may write a folder or file.
std::expected<CheckedFolder, std::string> private_folder_beside(std::string_view program, std::string_view folder,
                                                                std::string_view file,
                                                                OwnGroupCheck own_group = is_own_private_group);

// The same beside the running program, however it was started.
std::expected<CheckedFolder, std::string> private_folder_beside_program(std::string_view folder,
                                                                        std::string_view file);

}  // namespace zuvavir::desktop
