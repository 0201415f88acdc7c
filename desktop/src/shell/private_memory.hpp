#pragma once
// The console holds keys and tokens in memory. It writes no core file (many
// desktops keep the cores of crashed programs on disk) and no other process
// of the user may read its memory or trace it. The core-file limit is
// inherited, so every process the console and its web engine start writes
// none either; programs started for the user get the limit back as the
// console received it, which the console records in its environment like the
// variables it sets for itself (see user_environment.hpp).

#include <sys/resource.h>

#include <expected>
#include <optional>
#include <string>

namespace zuvavir::desktop {

// First thing in main, before the restart: the core-file limit goes to 0
// (its hard limit stays the user's, so a program started for the user can
// have its own back) and the process becomes non-dumpable, which an exec
// resets, so every image of the console takes this step. The reason when it
// cannot, for the refusal to run without it.
std::expected<void, std::string> keep_memory_private();

// The core-file limit for a program started for the user: as the console
// received it, within the hard limit that holds now; nothing when this
// process recorded none.
std::optional<rlimit> user_core_limit();

}  // namespace zuvavir::desktop
