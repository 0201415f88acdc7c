/*
 * Turns the command line into launch options, builds the text for requests answered without a
 * window, and prepares or ends the process. The parser chooses a request and request_answer maps
 * it to text; neither of them prints. The settings made by prepare_process hold for the whole
 * process, so they belong before threads and child processes start.
 */
#include "app/process_setup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_context.hpp"
#include "shell/immediate_exit.hpp"

namespace zuvavir::desktop {

LaunchOptions parse_launch_options(int argc, char** argv) {
  using Request = LaunchOptions::Request;
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--automation") {
      options.automation = true;
    } else if (options.request == Request::window && argument == "--help") {
      options.request = Request::usage;
    } else if (options.request == Request::window && argument == "--version") {
      options.request = Request::version;
    }
  }
  return options;
}

std::string request_answer(LaunchOptions::Request request) {
  const std::string program(program_name);
  switch (request) {
    case LaunchOptions::Request::window:
      return {};
    case LaunchOptions::Request::usage:
      return "Usage: " + program + " [--automation]\n"
             "Opens the " + std::string(product_name) +
             " window, the administration console of a Zuvavir password vault.\n"
             "\n"
             "  --automation  let a WebDriver client drive the window (for testing)\n"
             "  --help        print this help and exit\n"
             "  --version     print the name and version and exit\n"
             "\n"
             "Other arguments are ignored. See " + program + "(1).\n";
    case LaunchOptions::Request::version:
      return program + " (" + std::string(product_name) + ") " + std::string(product_version) + "\n";
  }
  return {};
}

namespace {

void mark_descriptors_close_on_exec() {
  // With this flag the call marks descriptors 3 and up instead of closing them.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Older kernels: walk the open descriptors instead.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // The entries "." and ".." stop strtol at once, leaving a non-empty rest. The stream's own
    // descriptor is skipped because closedir ends it anyway.
    if (*end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

}  // namespace

void prepare_process() {
  pthread_setname_np(pthread_self(), std::string(program_name).c_str());
  signal(SIGPIPE, SIG_IGN);
  mark_descriptors_close_on_exec();
}

void fatal_exit(std::string_view message) {
  // The precision bounds the read, since a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  exit_immediately(101);
}

}  // namespace zuvavir::desktop
