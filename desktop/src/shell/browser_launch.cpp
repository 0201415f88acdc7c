#include "shell/browser_launch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Marks every descriptor from 3 up close-on-exec, so the program gets only
// standard input, output and error. Not everything the process holds was
// opened close-on-exec: libcurl's wake-up socket pair is not, nor what a
// library opened without the flag; marking rather than closing keeps the
// exec-failure report open until the exec. Async-signal-safe: on kernels
// before 5.11, which lack the flag, the child lists its own descriptors with
// plain system calls (a descriptor may lie far above the soft limit, which
// may have been lowered after it was opened), and without /proc it marks
// every number up to `hard_limit`, above which none can be open.
void close_on_exec_from_3(rlim_t hard_limit) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    for (rlim_t fd = 3; fd < hard_limit && fd <= INT_MAX; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return;
  }
  alignas(dirent64) char entries[4096];
  for (ssize_t got; (got = ::getdents64(listing, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* digit = entry->d_name;
      for (; *digit >= '0' && *digit <= '9' && fd < INT_MAX / 10; ++digit) fd = fd * 10 + (*digit - '0');
      if (*digit != '\0' || digit == entry->d_name || fd < 3 || fd == listing) continue;
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::close(listing);
}

// The child between fork and exec: only async-signal-safe calls, on what the
// parent prepared. Reports why no exec succeeded on `report`.
[[noreturn]] void become(const std::vector<std::string>& places, char* const* argv, char* const* envp,
                         const std::optional<rlimit>& core_limit, rlim_t descriptor_hard_limit, int report) {
  close_on_exec_from_3(descriptor_hard_limit);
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
  rlimit descriptors{};
  const rlim_t descriptor_hard_limit =
      ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? descriptors.rlim_max : RLIM_INFINITY;
  // Told whether the exec failed, so "could not start" is known here.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) become(places, argv.data(), envp.data(), core_limit, descriptor_hard_limit, report[1]);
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
