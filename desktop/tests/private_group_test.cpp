// Which groups hold no one but a given user, as the system's databases tell:
// read in a child process with user and group databases of its own, mounted
// over /etc/passwd and /etc/group in a mount namespace of its own.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/private_group.hpp"

namespace {

namespace fs = std::filesystem;
using zuvavir::desktop::group_holds_only;

constexpr const char* kUsers =
    "root:x:0:0::/root:/bin/sh\n"
    "alice:x:4001:4001::/home/alice:/bin/sh\n"
    "bob:x:4002:4002::/home/bob:/bin/sh\n"
    "carol:x:4003:4010::/home/carol:/bin/sh\n";
constexpr const char* kGroups =
    "root:x:0:\n"
    "alice:x:4001:\n"
    "bob:x:4002:\n"
    "team:x:4010:alice\n"
    "lab:x:4011:alice\n"
    "pair:x:4012:alice,bob\n"
    "empty:x:4013:\n";

struct Row {
  const char* name;
  gid_t group;
  uid_t user;
  bool only;
};

const Row kRows[] = {
    {"the user's own group", 4001, 4001, true},
    {"a group listing the user alone", 4011, 4001, true},
    {"root's group", 0, 0, true},
    {"another user's own group", 4002, 4001, false},
    {"a group listing the user that is another user's own", 4010, 4001, false},
    {"a group listing another user as well", 4012, 4001, false},
    {"a group without the user", 4013, 4001, false},
    {"an unknown group", 4999, 4001, false},
    {"an unknown user", 4001, 4999, false},
};

bool bind_over(const fs::path& fixture, const char* target, const char* text) {
  std::ofstream(fixture) << text;
  return ::mount(fixture.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// Exits 0 when every row holds; 1, naming the rows that do not, otherwise.
[[noreturn]] void check_rows_against_fixture_databases() {
  char folder[] = "/tmp/zuvavir-groups-XXXXXX";
  if (::mkdtemp(folder) == nullptr || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !bind_over(fs::path(folder) / "passwd", "/etc/passwd", kUsers) ||
      !bind_over(fs::path(folder) / "group", "/etc/group", kGroups)) {
    std::perror("setting up the fixture databases");
    ::_exit(2);
  }
  std::string wrong;
  for (const Row& row : kRows) {
    if (group_holds_only(row.group, row.user) != row.only) wrong += std::string(row.name) + "; ";
  }
  ::umount("/etc/group");
  ::umount("/etc/passwd");
  fs::remove_all(folder);
  if (wrong.empty()) ::_exit(0);
  std::fprintf(stderr, "wrong for: %s\n", wrong.c_str());
  ::_exit(1);
}

// Root in a container may still be refused a namespace.
bool may_make_mount_namespace() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PrivateGroup, HoldsOnlyTheUserWhenNoOtherUserIsInIt) {
  if (::geteuid() != 0 || !may_make_mount_namespace()) {
    GTEST_SKIP() << "only root with a mount namespace of its own may mount databases of its own";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_rows_against_fixture_databases(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
