#pragma once
// The variables the program sets for itself alone when it starts itself
// again (the allocator switches of the web engine and of GLib) or later (the
// defaults it gives variables the user left unset), and the environment as
// the program received it, which every program it starts for the user gets
// instead. The program records what each changed variable was (its value, or
// that it was unset) in one more variable, with the process id, which the
// restart keeps: a record that came from elsewhere names another process and
// is ignored. The web engine's own processes inherit the switches, the
// defaults and the record unchanged.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvavir::desktop {

struct EnvironmentSwitch {
  std::string_view name;
  std::string_view value;
};

// Carries the record across the restart.
inline constexpr std::string_view kOriginalsVariable = "ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT";

// `environment` is a null-ended array of NAME=value entries, like environ;
// where a name occurs twice, the first entry counts, as for getenv.

// Whether every switch already has its value.
bool switches_in_place(const char* const* environment, std::span<const EnvironmentSwitch> switches);

// `environment` with the switches set and the record of what they were, for
// process `pid` to start again with. A record of that process already there
// is kept, with what it says of any variable it names.
std::vector<std::string> environment_with_switches(const char* const* environment,
                                                   std::span<const EnvironmentSwitch> switches, pid_t pid);

// `environment` with `name` set to `value` when it is unset there, noted as
// unset in process `pid`'s record (one begins when there is none of that
// process, as without the restart); otherwise unchanged.
std::vector<std::string> environment_with_console_default(const char* const* environment, std::string_view name,
                                                          std::string_view value, pid_t pid);

// The same for this process's environment, before any thread that reads it starts.
void set_console_default(std::string_view name, std::string_view value);

// Sets `name` to `value` in this process's environment for the console alone,
// whatever it was (which the record keeps), before any thread that reads it starts.
void set_console_variable(std::string_view name, std::string_view value);

// The value of a variable this process's record names (one the console set
// for itself), or nothing for a variable of the user's.
std::optional<std::string> console_variable(std::string_view name);

// `environment` with every variable that process `pid`'s record names back
// as it was, or unchanged when it holds no record of that process.
std::vector<std::string> user_environment(const char* const* environment, pid_t pid);

// The same for this process's environment now.
std::vector<std::string> user_environment();

}  // namespace zuvavir::desktop
