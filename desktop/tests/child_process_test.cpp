// The children of this process running a given program, and ending them.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/child_process.hpp"
#include "shell/command_line.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace {

using zuvavir::desktop::children_running;
using zuvavir::desktop::ChildProcess;

// In a process group of its own, to be ended with what it starts.
pid_t start(std::vector<std::string> command) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, command.front().c_str(), nullptr, &attributes,
                        zuvavir::desktop::exec_pointers(command).data(), environ),
            0);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// How the child ended, once it has.
int status_of(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::vector<pid_t> pids_of(const std::vector<ChildProcess>& children) {
  std::vector<pid_t> pids;
  for (const ChildProcess& child : children) pids.push_back(child.pid());
  std::ranges::sort(pids);
  return pids;
}

TEST(ChildProcess, FindsTheChildrenRunningAProgramAndEndsThem) {
  std::vector<pid_t> sleepers = {start({"/bin/sleep", "600"}), start({"/bin/sleep", "600"})};
  std::ranges::sort(sleepers);
  // Not this program's: another one, and a sleep started by a child.
  const pid_t other = start({"/bin/sh", "-c", "/bin/sleep 600 & wait"});

  std::vector<ChildProcess> found = children_running("sleep");
  EXPECT_EQ(pids_of(found), sleepers);
  EXPECT_TRUE(children_running("zuvavir-no-such-program").empty());
  for (const ChildProcess& child : found) child.kill();
  for (const pid_t pid : sleepers) {
    const int status = status_of(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  // Held past its end and reaping, a process is not there to be signalled.
  for (const ChildProcess& child : found) child.kill();

  ::kill(-other, SIGKILL);
  status_of(other);
}

TEST(ChildProcess, AMovedHandleStillEndsItsProcess) {
  const pid_t pid = start({"/bin/sleep", "600"});
  std::vector<ChildProcess> found = children_running("sleep");
  ASSERT_EQ(found.size(), 1u);
  ChildProcess moved = std::move(found.front());
  found.clear();
  EXPECT_EQ(moved.pid(), pid);
  moved.kill();
  const int status = status_of(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// An upgrade replaces a program's file while its processes run on: their
// executable then reads "<path> (deleted)".
TEST(ChildProcess, FindsAChildWhoseProgramFileWasRemoved) {
  const TempHome folder;
  const std::filesystem::path wanted = folder.path() / "WebKitWebProcess";
  const std::filesystem::path other = folder.path() / "WebKitNetworkProcess";
  std::filesystem::copy_file("/bin/sleep", wanted);
  std::filesystem::copy_file("/bin/sleep", other);
  const pid_t removed = start({wanted.string(), "600"});
  const pid_t other_removed = start({other.string(), "600"});
  const pid_t sleeper = start({"/bin/sleep", "600"});
  std::filesystem::remove(wanted);
  std::filesystem::remove(other);

  EXPECT_EQ(pids_of(children_running("WebKitWebProcess")), std::vector<pid_t>{removed});
  EXPECT_EQ(pids_of(children_running("WebKitNetworkProcess")), std::vector<pid_t>{other_removed});
  EXPECT_EQ(pids_of(children_running("sleep")), std::vector<pid_t>{sleeper});
  EXPECT_TRUE(children_running("WebKitWebProcess (deleted)").empty());

  for (const pid_t pid : {removed, other_removed, sleeper}) {
    ::kill(pid, SIGKILL);
    status_of(pid);
  }
}

}  // namespace
