#pragma once
// The processes this one started, each held through a process descriptor:
// a signal sent through it reaches that process or none, even once its pid
// has gone to another.

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace zuvavir::desktop {

class ChildProcess {
 public:
  ChildProcess(pid_t pid, int descriptor) : pid_(pid), descriptor_(descriptor) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Ends it at once (SIGKILL); nothing when it has ended already.
  void kill() const;

 private:
  pid_t pid_;
  int descriptor_;
};

// The children of this process now running `program` (the file name of
// what they execute, also once that file has been removed or replaced).
std::vector<ChildProcess> children_running(std::string_view program);

}  // namespace zuvavir::desktop
