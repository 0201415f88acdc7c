// The console's memory stays its own, seen through the probe of the
// program's first steps (restart_probe_main.cpp) in the image that runs on
// after the restart: it writes no core file, whatever core-file limit it was
// given; another process of the same user cannot open its memory or trace it;
// and a program it starts for the user gets the user's own limit back.

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "restart_probe.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuvavir::desktop::testing;

json limit_json(rlim_t value) { return value == RLIM_INFINITY ? json("unlimited") : json(value); }

// Sets this process's soft core-file limit for as long as it lives, for the
// programs the test starts to inherit.
class SoftCoreLimit {
 public:
  explicit SoftCoreLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit wanted = saved_;
    wanted.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_CORE, &wanted) == 0;
  }
  ~SoftCoreLimit() { ::setrlimit(RLIMIT_CORE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

rlim_t hard_core_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_CORE, &limit);
  return limit.rlim_max;
}

// "Max core file size" of /proc/<pid>/limits: soft and hard, as written there.
std::vector<std::string> core_line_of(const std::string& limits) {
  std::istringstream lines(limits);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::strlen("Max core file size")));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

std::string limit_text(rlim_t value) { return value == RLIM_INFINITY ? "unlimited" : std::to_string(value); }

TEST(PrivateMemory, TheConsoleRunsWithoutCoresAndTheBrowserGetsTheUserLimitBack) {
  TempHome folder;
  std::vector<std::string> extra = {path_with_browser_stand_in(folder.path(), "limits")};
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime sets the soft limit to 0 before main unless told not to.
  const char* options = std::getenv("ASAN_OPTIONS");
  extra.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":disable_coredump=0");
#endif
  const std::vector<std::string> environment = given_environment(extra);
  const rlim_t hard = hard_core_limit();
  struct Case {
    const char* how;
    rlim_t soft;
  };
  const std::vector<Case> cases = {
      {"none", 0},
      {"one of 1 MiB", std::min<rlim_t>(1 << 20, hard)},
      {"the hard limit", hard},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("given a soft limit of ") + c.how);
    const SoftCoreLimit given(c.soft);
    ASSERT_TRUE(given.ok());
    const fs::path report_file = folder.path() / ("limits-" + std::to_string(row++));
    const ProgramRun probe = run_program({kProbe, "--open", report_file.string()}, environment, folder.path());
    if (!ended_with(probe, 0)) {
      ADD_FAILURE() << "status " << probe.status << ": " << probe.err;
      continue;
    }
    const json report = report_of(probe);
    EXPECT_EQ(report["core_limit"], json::array({0, limit_json(hard)}));
    EXPECT_EQ(report["dumpable"], 0);
    EXPECT_EQ(report["opened"], true);
    ASSERT_TRUE(stand_in_reported(report_file)) << "the stand-in for xdg-open wrote no report";
    EXPECT_EQ(core_line_of(read_file(report_file)), (std::vector<std::string>{limit_text(c.soft), limit_text(hard)}))
        << "the stand-in for xdg-open";
  }
}

TEST(PrivateMemory, AnAbortedConsoleWritesNoCore) {
  const rlim_t hard = hard_core_limit();
  if (hard == 0) GTEST_SKIP() << "this run's hard core-file limit is 0: no process of it can write a core";
  TempHome folder;
  const SoftCoreLimit given(hard);
  ASSERT_TRUE(given.ok());
  // A core written in spite of all lands in the folder, which goes with the test.
  const fs::path was = fs::current_path();
  fs::current_path(folder.path());
  const ProgramRun probe = run_program({kProbe, "--abort"}, given_environment(), folder.path());
  fs::current_path(was);
  ASSERT_TRUE(WIFSIGNALED(probe.status)) << "status " << probe.status << ": " << probe.err;
  EXPECT_EQ(WTERMSIG(probe.status), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(probe.status)) << "the kernel wrote a core";
}

// Takes away the right to trace any process (root's CAP_SYS_PTRACE) from this
// process and from every program it starts, so root is a user like any other.
bool drop_the_right_to_trace() {
  if (::geteuid() == 0 && ::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const __u32 bit = 1u << (CAP_SYS_PTRACE % 32);
  __user_cap_data_struct& word = data[CAP_SYS_PTRACE / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

struct Access {
  int open_error = -1;   // of /proc/<pid>/mem; 0 when it opened
  int trace_error = -1;  // of PTRACE_SEIZE; 0 when it attached
};

// Run in a child of the test, as a process of the same user that may not
// trace: starts `command` as its own child (so no rule that lets only an
// ancestor trace stands in the way), waits for the first line it writes and
// tries to open its memory and to trace it.
[[noreturn]] void try_from_same_user(std::vector<std::string> command, int result) {
  Access access;
  if (!drop_the_right_to_trace()) ::_exit(2);
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) ::_exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> environment = given_environment();
  pid_t pid = 0;
  if (posix_spawn(&pid, command.front().c_str(), &actions, nullptr, zuvavir::desktop::exec_pointers(command).data(),
                  zuvavir::desktop::exec_pointers(environment).data()) != 0) {
    ::_exit(2);
  }
  ::close(input[0]);
  ::close(output[1]);
  char byte = 0;
  while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
  }
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  access.open_error = memory < 0 ? errno : 0;
  if (memory >= 0) ::close(memory);
  const bool traced = ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
  access.trace_error = traced ? 0 : errno;
  if (traced) ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  (void)!::write(result, &access, sizeof access);
  ::close(input[1]);
  ::kill(pid, SIGTERM);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

Access access_from_same_user(const std::vector<std::string>& command) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return {};
  const pid_t reader = ::fork();
  if (reader == 0) try_from_same_user(command, result[1]);
  ::close(result[1]);
  Access access;
  if (::read(result[0], &access, sizeof access) != sizeof access) access = {};
  ::close(result[0]);
  int status = 0;
  while (::waitpid(reader, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader failed: status " << status;
  return access;
}

TEST(PrivateMemory, AnotherProcessOfTheUserCannotOpenOrTraceTheConsole) {
  // An ordinary program of the same user, to show such a process may read others.
  const Access other = access_from_same_user({"/bin/sh", "-c", "echo started; exec cat"});
  if (other.open_error != 0) {
    GTEST_SKIP() << "here no process of the user may open another's memory at all: " << std::strerror(other.open_error);
  }
  EXPECT_EQ(other.trace_error, 0) << std::strerror(other.trace_error);
  const Access console = access_from_same_user({kProbe, "--hold"});
  EXPECT_EQ(console.open_error, EACCES) << std::strerror(console.open_error);
  EXPECT_EQ(console.trace_error, EPERM) << std::strerror(console.trace_error);
}

}  // namespace
