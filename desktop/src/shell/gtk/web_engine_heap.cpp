#include "shell/gtk/web_engine_heap.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "shell/command_line.hpp"
#include "shell/user_environment.hpp"
#include "shell/whole_file.hpp"

extern char** environ;

namespace zuvavir::desktop {

namespace {

constexpr std::array<EnvironmentSwitch, 2> kSwitches{{
    {"Malloc", "1"},                // the web engine's heap
    {"G_SLICE", "always-malloc"},  // GLib's slice allocator
}};

std::unexpected<std::string> refusal(const std::string& reason) {
  return std::unexpected("could not start again with the web engine on the C heap (" + reason +
                         "), so its memory would not be wiped");
}

}  // namespace

std::expected<void, std::string> route_web_engine_to_c_heap(std::string_view own_entries) {
  if (switches_in_place(environ, kSwitches)) return {};
  // The same file with the same arguments, as the kernel recorded them: the
  // loader's when it was started by hand, with its options.
  const std::string command_line = std::string(own_entries) + "/cmdline";
  const std::string executable = std::string(own_entries) + "/exe";
  auto recorded = read_whole_file(command_line);
  if (!recorded) return refusal(os_error_text(command_line, recorded.error()));
  auto arguments = arguments_of_command_line(*recorded);
  if (!arguments) return refusal(command_line + ": " + arguments.error());
  std::vector<std::string> environment = environment_with_switches(environ, kSwitches, ::getpid());
  ::execve(executable.c_str(), exec_pointers(*arguments).data(), exec_pointers(environment).data());
  return refusal(os_error_text(executable, errno));
}

}  // namespace zuvavir::desktop
