#pragma once
// Searching a running process's memory for secrets it should no longer hold,
// or should hold only where it may not be swapped out: every writable
// mapping, read through /proc/<pid>/mem while the process is stopped under
// ptrace (where the caller may trace it).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zuvavir::testing {

struct Secret {
  std::string name;
  std::string text;
};

struct Finding {
  std::string secret;
  std::size_t from = 0, to = 0;  // which bytes of the secret lie there
  std::string mapping;
  bool locked = false;         // whether the mapping is locked in memory
  std::uintptr_t address = 0;  // of the first of them
  std::string around;          // the bytes before and after, escaped, to tell who left it
};

// Stops `pid` for as long as it lives (when the caller may trace it; the
// read itself reports when the caller may not read it at all).
class MemoryScan {
 public:
  explicit MemoryScan(pid_t pid);
  ~MemoryScan();
  MemoryScan(const MemoryScan&) = delete;
  MemoryScan& operator=(const MemoryScan&) = delete;

  const std::string& error() const { return error_; }
  // Whether the caller could attach to the process.
  bool traced() const { return traced_; }

  // Every place where a piece of a secret lies, overlapping pieces of one
  // copy merged into one finding.
  std::vector<Finding> find(const std::vector<Secret>& secrets, std::size_t& bytes_read);

 private:
  pid_t pid_;
  bool traced_ = false;
  std::string error_;
};

}  // namespace zuvavir::testing
