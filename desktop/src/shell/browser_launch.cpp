#include "shell/browser_launch.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/command_line.hpp"
#include "shell/private_memory.hpp"
#include "shell/user_environment.hpp"

namespace zuvavir::desktop {

namespace {

// Where execvp would look for `program`, in its order.
std::vector<std::string> places_of(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> places;
  for (;;) {
    const std::string_view folder = folders.substr(0, folders.find(':'));
    places.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + program);
    if (folder.size() == folders.size()) return places;
    folders.remove_prefix(folder.size() + 1);
  }
}

// The child between fork and exec: only async-signal-safe calls, on what the
// parent prepared. Reports why no exec succeeded on `report`.
[[noreturn]] void become(const std::vector<std::string>& places, char* const* argv, char* const* envp,
                         const std::optional<rlimit>& core_limit, int report) {
  // The console ignores SIGPIPE for itself; the launcher and what it starts
  // get the default disposition back.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  if (core_limit) ::setrlimit(RLIMIT_CORE, &*core_limit);
  int error = ENOENT;
  for (const std::string& place : places) {
    ::execve(place.c_str(), argv, envp);
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
  }
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

bool spawn_detached(const std::string& program, const std::string& argument) {
  std::string program_arg = program;
  std::string url_arg = argument;
  std::vector<char*> argv{program_arg.data(), url_arg.data(), nullptr};
  // The switches the console set for its own allocators are not the user's:
  // a browser on the same web engine would run on the C heap. Nor is the
  // core-file limit.
  std::vector<std::string> environment = user_environment();
  std::vector<char*> envp = exec_pointers(environment);
  const std::vector<std::string> places = places_of(program);
  const std::optional<rlimit> core_limit = user_core_limit();
  // Told whether the exec failed, so "could not start" is known here. Every
  // descriptor of ours is close-on-exec, so the child holds no listener or
  // connection.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) become(places, argv.data(), envp.data(), core_limit, report[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return false;
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The launcher usually exits at once; reap it so no zombie stays behind.
  const auto reap = [pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  if (got != 0) {
    reap();
    return false;
  }
  std::thread(reap).detach();
  return true;
}

bool open_system_browser(const std::string& url) { return spawn_detached("xdg-open", url); }

}  // namespace zuvavir::desktop
