// A program the console starts for the user (the system browser, for single
// sign-on) gets standard input, output and error and no other descriptor:
// neither one the console opened without close-on-exec nor one a library did
// (libcurl's wake-up socket pair, the session's connection to the vault).

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "child_pipes.hpp"
#include "fake/demo_seed.hpp"
#include "fake/fake_vault_server.hpp"
#include "program_run.hpp"
#include "shell/browser_launch.hpp"
#include "temp_home.hpp"

namespace {

using nlohmann::json;

constexpr const char* kReportVariable = "ZUVAVIR_DESCRIPTOR_REPORT";

// The report the stand-in wrote, once it has come (within a minute).
std::string wait_for_report(const std::filesystem::path& report) {
  for (int i = 0; i < 2400 && !std::filesystem::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return read_file(report);
}

// The descriptor numbers of a report, in its order.
std::vector<std::string> descriptors_of(const std::string& report) {
  std::vector<std::string> numbers;
  for (std::size_t at = 0; at < report.size();) {
    const std::size_t end = report.find('\n', at);
    const std::string line = report.substr(at, end - at);
    numbers.push_back(line.substr(0, line.find(' ')));
    at = end == std::string::npos ? report.size() : end + 1;
  }
  std::ranges::sort(numbers);
  return numbers;
}

const std::vector<std::string> kStandardOnly = {"0", "1", "2"};

// Descriptors inherited by any child, whatever the code that starts it does:
// none is close-on-exec.
class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    file_ = ::open("/dev/null", O_RDONLY);
    if (::pipe(pipe_) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_) != 0 || file_ < 0)
      throw std::runtime_error("cannot open the descriptors");
  }
  ~InheritableDescriptors() {
    for (int fd : {file_, pipe_[0], pipe_[1], pair_[0], pair_[1]}) ::close(fd);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

 private:
  int file_ = -1;
  int pipe_[2] = {-1, -1};
  int pair_[2] = {-1, -1};
};

TEST(LaunchedProgram, GetsOnlyTheStandardDescriptors) {
  TempHome home;
  const std::filesystem::path report = home.path() / "descriptors";
  ::setenv(kReportVariable, report.c_str(), 1);
  InheritableDescriptors inheritable;
  ASSERT_TRUE(zuvavir::desktop::spawn_detached(ZUVAVIR_DESCRIPTOR_REPORT_PROGRAM, "https://vault.example.com/"));
  ::unsetenv(kReportVariable);
  const std::string text = wait_for_report(report);
  ASSERT_FALSE(text.empty()) << "the stand-in wrote no report";
  EXPECT_EQ(descriptors_of(text), kStandardOnly) << text;
}

// From here on close_range fails as on a kernel before 5.9 (5.11 for its
// close-on-exec flag), for this process and what it starts.
bool without_close_range() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         ::syscall(__NR_close_range, 3, 3, 0) != 0 && errno == ENOSYS;
}

// Descriptors opened before the soft limit was lowered below them stay open
// and inheritable; the program gets none of them, with close_range or without.
TEST(LaunchedProgram, GetsNoDescriptorAboveALoweredSoftLimit) {
  for (const bool close_range : {true, false}) {
    SCOPED_TRACE(close_range ? "with close_range" : "without close_range");
    TempHome home;
    const std::filesystem::path report = home.path() / "descriptors";
    ::setenv(kReportVariable, report.c_str(), 1);
    // In a child of its own: the filter and the lowered limit stay there.
    const pid_t child = ::fork();
    if (child == 0) {
      const int file = ::open("/dev/null", O_RDONLY);
      bool ready = file >= 0 && ::dup2(file, 251) == 251 && ::dup2(file, 300) == 300;
      rlimit limit{};
      ready = ready && ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
      limit.rlim_cur = 20;
      ready = ready && ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && (close_range || without_close_range());
      ::_exit(ready && zuvavir::desktop::spawn_detached(ZUVAVIR_DESCRIPTOR_REPORT_PROGRAM, "https://vault.example.com/")
                  ? 0
                  : 1);
    }
    ::unsetenv(kReportVariable);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not start the stand-in";
    const std::string text = wait_for_report(report);
    ASSERT_FALSE(text.empty()) << "the stand-in wrote no report";
    EXPECT_EQ(descriptors_of(text), kStandardOnly) << text;
  }
}

// The system browser the driver opens for single sign-on, signed out and with
// a session open.
TEST(LaunchedProgram, TheBrowserForSingleSignOnGetsOnlyTheStandardDescriptors) {
  ASSERT_GE(sodium_init(), 0);
  for (const bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    TempHome home;
    zuvavir::testing::FakeVaultServer server;
    zuvavir::testing::DemoVault demo(server, zuvavir::testing::DemoOptions::at_lowest_costs());

    const std::filesystem::path bin = home.path() / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::create_symlink(ZUVAVIR_DESCRIPTOR_REPORT_PROGRAM, bin / "xdg-open");
    const std::filesystem::path report = home.path() / "descriptors";
    const char* path = std::getenv("PATH");
    DriverProcess driver({}, {"PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                              std::string(kReportVariable) + "=" + report.string()});

    // As the page asks before it offers the button.
    driver.value_of("admin_sso_availability", {{"serverUrl", server.base_url()}, {"email", demo.sign_in.email}});
    if (signed_in) {
      const json status = driver.value_of("admin_login", {{"serverUrl", server.base_url()},
                                                           {"email", demo.sign_in.email},
                                                           {"masterPassword", demo.sign_in.password}});
      ASSERT_EQ(status.value("signedIn", false), true) << status;
      driver.value_of("list_tenants");
    }
    driver.send("admin_sso_login", {{"serverUrl", server.base_url()}, {"email", demo.sign_in.email}});
    const std::string text = wait_for_report(report);
    ASSERT_FALSE(text.empty()) << "the stand-in for xdg-open wrote no report";
    EXPECT_EQ(descriptors_of(text), kStandardOnly) << text;
  }
}

}  // namespace
