#include "shell/browser_launch.hpp"

#include <spawn.h>
#include <csignal>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "shell/command_line.hpp"
#include "shell/user_environment.hpp"

namespace zuvavir::desktop {

bool spawn_detached(const std::string& program, const std::string& argument) {
  std::string program_arg = program;
  std::string url_arg = argument;
  std::vector<char*> argv{program_arg.data(), url_arg.data(), nullptr};
  pid_t pid = 0;
  // glibc's posix_spawnp reports a failed exec (no such program) as its
  // result, so "could not start" is known here. Every descriptor of ours is
  // close-on-exec, so the child holds no listener or connection.
  // The console ignores SIGPIPE for itself; the launcher and what it starts
  // get the default disposition back.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // The switches the console set for its own allocators are not the user's:
  // a browser on the same web engine would run on the C heap.
  std::vector<std::string> environment = user_environment();
  const int spawned =
      posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), exec_pointers(environment).data());
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  // The launcher usually exits at once; reap it so no zombie stays behind.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool open_system_browser(const std::string& url) { return spawn_detached("xdg-open", url); }

}  // namespace zuvavir::desktop
