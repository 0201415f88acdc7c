// Keys and tokens in secret buffers lie in memory locked against swap and
// left out of core files, are wiped where they lay when let go, and stay
// usable, only unlocked, where the memory may not be locked (said once).

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zuvavir/core/secret_bytes.hpp"

namespace zuvavir::core {
namespace {

constexpr std::size_t kPoolBytes = 256 * 1024;

// The VmFlags of the mapping in /proc/self/smaps that holds `address`
// ("rd wr mr mw me lo ..."), empty when none does.
std::string flags_of_mapping_holding(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool holds = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %n", &start, &end, &used) == 2 && used > 0) {
      holds = at >= start && at < end;
    } else if (holds && line.starts_with("VmFlags:")) {
      return line.substr(8) + " ";
    }
  }
  return {};
}

bool has_flag(const std::string& flags, const std::string& flag) { return flags.find(" " + flag + " ") != std::string::npos; }

// The address as the optimiser cannot follow it, so reading what a freed
// buffer left is a read of memory and nothing else.
const volatile std::uint8_t* hidden(const void* block) {
  auto address = reinterpret_cast<std::uintptr_t>(block);
  asm volatile("" : "+r"(address));
  return reinterpret_cast<const volatile std::uint8_t*>(address);
}

SecretBytes filled(std::size_t size, std::uint8_t value) {
  SecretBytes secret(size);
  for (std::uint8_t& byte : secret.span()) byte = value;
  return secret;
}

// What standard error received since `said` took its place (its first 4 KiB).
std::string said_so_far(std::FILE* said) {
  std::string text(4096, '\0');
  text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(::fileno(said), text.data(), text.size(), 0))));
  return text;
}

// Ends a runner's process: 0 when standard error said `expected` alone
// (`said` holds what it said) and the buffers were usable and unlocked; 1
// otherwise, saying why on `standard_error`.
[[noreturn]] void exit_with_verdict(std::FILE* said, int standard_error, bool (*expected)(const std::string&),
                                    bool usable, bool unlocked) {
  const std::string text = said_so_far(said);
  if (expected(text) && usable && unlocked) ::_exit(0);
  const std::string report = "said: " + text + (usable ? "" : "; a buffer lost its bytes") +
                             (unlocked ? "" : "; the memory was locked") + "\n";
  (void)!::write(standard_error, report.data(), report.size());
  ::_exit(1);
}

// The run may lock as much as its hard limit allows; a run that may not lock
// the pool at all shows nothing here.
bool may_lock_the_pool() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_MEMLOCK, &limit);
  return limit.rlim_max >= kPoolBytes || ::geteuid() == 0;
}

TEST(LockedSecrets, KeysAndTokensLieInLockedMemoryLeftOutOfCores) {
  if (!may_lock_the_pool()) GTEST_SKIP() << "this run may not lock " << kPoolBytes << " bytes";
  // A key, a token, a long token, the largest the pool takes.
  for (const std::size_t size : {32, 64, 700, 4096}) {
    SCOPED_TRACE(size);
    const SecretBytes secret = filled(size, 0x5a);
    const std::string flags = flags_of_mapping_holding(secret.data());
    EXPECT_TRUE(has_flag(flags, "lo")) << flags;
    EXPECT_TRUE(has_flag(flags, "dd")) << flags;
  }
}

TEST(LockedSecrets, AFreedSecretIsWipedWhereItLay) {
  struct Release {
    const char* how;
    void (*release)(SecretBytes&);
  };
  const Release releases[] = {
      {"cleared", [](SecretBytes& s) { s.clear(); }},
      {"assigned over", [](SecretBytes& s) { s = SecretBytes(std::size_t{8}); }},
      {"destroyed", [](SecretBytes& s) { std::destroy_at(&s); std::construct_at(&s); }},
  };
  for (const Release& release : releases) {
    SCOPED_TRACE(release.how);
    SecretBytes secret = filled(48, 0xa5);
    const volatile std::uint8_t* bytes = hidden(secret.data());
    release.release(secret);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < 48; ++i) kept += bytes[i] == 0xa5;
    EXPECT_EQ(kept, 0u);
  }
}

// More than the pool holds, from several threads at once: every buffer is
// its own and keeps what was written to it.
TEST(LockedSecrets, ManyAtOnceFromSeveralThreadsEachKeepTheirBytes) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::size_t> damaged(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &damaged] {
      for (int round = 0; round < 20; ++round) {
        std::vector<SecretBytes> held;
        for (std::size_t i = 0; i < 64; ++i) {
          const std::size_t size = 1 + (i * 977 + static_cast<std::size_t>(round) * 131) % 6000;
          held.push_back(filled(size, static_cast<std::uint8_t>(t * 31 + i)));
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
          for (const std::uint8_t byte : held[i].span()) damaged[t] += byte != static_cast<std::uint8_t>(t * 31 + i);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(damaged, std::vector<std::size_t>(kThreads, 0));
}

// Without the right to lock memory whatever the limit says (root has it).
bool drop_the_right_to_lock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const std::uint32_t bit = 1u << (CAP_IPC_LOCK % 32);
  data[CAP_IPC_LOCK / 32].effective &= ~bit;
  data[CAP_IPC_LOCK / 32].permitted &= ~bit;
  data[CAP_IPC_LOCK / 32].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Without memory it may lock: exits 0 when the buffers work, unlocked, and
// standard error has one line about it; 1, saying why, when not.
[[noreturn]] void run_without_lockable_memory() {
  const rlimit none{0, 0};
  std::FILE* said = std::tmpfile();
  const int standard_error = ::dup(STDERR_FILENO);
  if (!drop_the_right_to_lock() || ::setrlimit(RLIMIT_MEMLOCK, &none) != 0 || said == nullptr ||
      ::dup2(::fileno(said), STDERR_FILENO) < 0) {
    ::_exit(2);
  }
  bool usable = true;
  std::vector<SecretBytes> held;
  for (const std::size_t size : {32, 64, 700, 5000, 32}) {
    held.push_back(filled(size, 0x77));
    usable = usable && held.back().data()[size - 1] == 0x77;
  }
  const bool unlocked = !has_flag(flags_of_mapping_holding(held.front().data()), "lo");
  held.clear();
  exit_with_verdict(said, standard_error, [](const std::string& text) {
    return text.starts_with("the memory for the session's keys could not be locked against swap: ") &&
           text.ends_with("), so they may be written to disk\n") && text.find('\n') == text.size() - 1;
  }, usable, unlocked);
}

// In a fresh process: the pool is made on first use.
TEST(LockedSecrets, WithoutLockableMemorySaysSoOnceAndGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_without_lockable_memory(), ::testing::ExitedWithCode(0), "");
}

// With the pool filled: exits 0 when further buffers work, unlocked, and
// standard error has one line about it however many come; 1, saying why,
// when not.
[[noreturn]] void run_with_the_pool_full() {
  std::FILE* said = std::tmpfile();
  const int standard_error = ::dup(STDERR_FILENO);
  if (said == nullptr || ::dup2(::fileno(said), STDERR_FILENO) < 0) ::_exit(2);
  std::vector<SecretBytes> held;
  // Blocks of the largest size the pool takes, until one lies outside it.
  while (held.size() <= kPoolBytes / 4096 + 1 &&
         (held.empty() || has_flag(flags_of_mapping_holding(held.back().data()), "lo"))) {
    held.push_back(filled(4096, 0x33));
  }
  bool usable = true;
  for (int more = 0; more < 3; ++more) {
    held.push_back(filled(32, 0x44));
    usable = usable && held.back().data()[31] == 0x44;
  }
  const bool unlocked = !has_flag(flags_of_mapping_holding(held.back().data()), "lo");
  exit_with_verdict(said, standard_error, [](const std::string& text) {
    return text == "the memory locked for the session's keys is full (256 KiB), so further keys and tokens may be "
                   "written to disk\n";
  }, usable, unlocked);
}

// In a fresh process, so the pool holds nothing of other tests.
TEST(LockedSecrets, WhenThePoolIsFullSaysSoOnceAndGoesOn) {
  if (!may_lock_the_pool()) GTEST_SKIP() << "this run may not lock " << kPoolBytes << " bytes";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_with_the_pool_full(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zuvavir::core
