#include "shell/child_process.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

// glibc 2.36 declares pidfd_open and pidfd_send_signal without C linkage
// for C++, so they are called as the system calls they are.

namespace zuvavir::desktop {

namespace {

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // "pid (name) state ppid ...": the name may hold anything, ')' included.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) return std::nullopt;
  const std::size_t ppid_start = stat.find(' ', name_end + 2);
  if (ppid_start == std::string::npos) return std::nullopt;
  pid_t parent = 0;
  const char* first = stat.data() + ppid_start + 1;
  if (std::from_chars(first, stat.data() + stat.size(), parent).ec != std::errc()) return std::nullopt;
  return parent;
}

std::string program_of(pid_t pid) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
  if (length <= 0) return {};
  std::string_view path(target, static_cast<std::size_t>(length));
  // A program whose file was removed or replaced since it started (an
  // upgrade of the engine while the console runs) still runs that file,
  // which the kernel names with this mark after its last path.
  constexpr std::string_view removed = " (deleted)";
  if (path.ends_with(removed)) path.remove_suffix(removed.size());
  return std::string(path.substr(path.rfind('/') + 1));
}

bool is_child_running(pid_t pid, std::string_view program) {
  return parent_of(pid) == ::getpid() && program_of(pid) == program;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), descriptor_(std::exchange(other.descriptor_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    pid_ = other.pid_;
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ChildProcess::kill() const {
  if (descriptor_ >= 0) ::syscall(SYS_pidfd_send_signal, descriptor_, SIGKILL, nullptr, 0);
}

std::vector<ChildProcess> children_running(std::string_view program) {
  std::vector<ChildProcess> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    if (!is_child_running(pid, program)) continue;
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0) continue;
    // Looked at again once held: the pid may have gone to another process
    // between the first look and the open.
    if (!is_child_running(pid, program)) {
      ::close(descriptor);
      continue;
    }
    children.emplace_back(pid, descriptor);
  }
  ::closedir(proc);
  return children;
}

}  // namespace zuvavir::desktop
