#pragma once
// Process-wide settings made before anything else runs.

#include <string_view>

namespace zuvavir::desktop {

struct LaunchOptions {
  bool automation = false;  // allow a WebDriver session to control the window
};

// Only "--automation" means anything; other arguments are ignored.
LaunchOptions parse_launch_options(int argc, char** argv);

// Names the calling thread "main", ignores SIGPIPE and marks every inherited
// descriptor above standard error close-on-exec.
void prepare_process();

// Writes one line to standard error and ends the process with code 101.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace zuvavir::desktop
