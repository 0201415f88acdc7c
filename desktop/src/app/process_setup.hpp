#pragma once
// Process-wide settings made before anything else runs.

#include <string>
#include <string_view>

namespace zuvavir::desktop {

struct LaunchOptions {
  // What the command line asks for: the window, or one of the answers the
  // program prints on standard output instead, needing no display.
  enum class Request { window, usage, version };
  Request request = Request::window;
  bool automation = false;  // allow a WebDriver session to control the window
};

// "--automation", "--help" and "--version" mean something (the first of the
// last two wins); other arguments are ignored.
LaunchOptions parse_launch_options(int argc, char** argv);

// The text "--help" or "--version" prints; empty for the window.
std::string request_answer(LaunchOptions::Request request);

// Names the calling thread, and so the process, after the program (on Linux
// the main thread's name is the process's), ignores SIGPIPE and marks every
// inherited descriptor above standard error close-on-exec.
void prepare_process();

// Writes one line to standard error and ends the process with code 101.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace zuvavir::desktop
