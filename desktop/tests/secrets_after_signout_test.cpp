// After sign-out no secret of the session is left anywhere in the headless
// driver's memory: the driver signs in to the fake vault, refreshes its
// tokens, issues a recovery code and a SCIM token, signs out and answers
// twenty more calls; then every writable mapping of the running process is
// read through /proc/<pid>/mem and searched for each secret it has held.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "fake/demo_seed.hpp"
#include "fake/fake_vault_server.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  randombytes_buf(random.data(), random.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  hex.pop_back();
  return hex;
}

// zuvavir-invoke as a child with pipes on both ends, driven one call at a time.
class DriverProcess {
 public:
  explicit DriverProcess(const std::vector<std::string>& extra_environment) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> environment(extra_environment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char program[] = ZUVAVIR_INVOKE_PROGRAM;
    char* argv[] = {program, nullptr};
    const int spawned = posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    to_child_ = input[1];
    from_child_ = output[0];
    if (spawned != 0) throw std::runtime_error(std::string("cannot start the driver: ") + std::strerror(spawned));
  }

  ~DriverProcess() {
    ::close(to_child_);
    ::close(from_child_);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one request and waits for the answer line with its id.
  json call(const std::string& cmd, const json& args = json::object()) {
    const int id = next_id_++;
    const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("cannot write to the driver");
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
        json answer = json::parse(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
        if (answer.value("id", json()) == id) return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{from_child_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no answer to " + cmd);
      }
      char buffer[4096];
      const ssize_t got = ::read(from_child_, buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("the driver ended before answering " + cmd);
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // The value of a successful call; fails the test otherwise.
  json value_of(const std::string& cmd, const json& args = json::object()) {
    const json answer = call(cmd, args);
    EXPECT_EQ(answer.value("ok", false), true) << cmd << ": " << answer.dump();
    return answer.value("value", json());
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 1;
  std::string pending_;
};

struct Mapping {
  std::uintptr_t start = 0, end = 0;
  std::string name;
};

std::vector<Mapping> writable_mappings(pid_t pid) {
  std::vector<Mapping> mappings;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, name;
    fields >> range >> permissions >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') continue;
    const auto dash = range.find('-');
    mappings.push_back({std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
                        name.empty() ? "[anonymous]" : name});
  }
  return mappings;
}

struct Finding {
  std::string secret;
  std::string mapping;
  std::uintptr_t address = 0;
  std::string around;  // the bytes before and after, escaped, to tell who left it
};

std::string escaped(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Reads `pid`'s memory while it is stopped under ptrace, so nothing moves
// while it is searched, and reports every place where one of `secrets` lies.
class MemoryScan {
 public:
  explicit MemoryScan(pid_t pid) : pid_(pid) {
    // Without tracing, a parent may still read its child's memory; the read
    // itself reports when it may not.
    if (::ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) != 0) return;
    traced_ = true;
    if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) return;
    int status = 0;
    while (::waitpid(pid_, &status, __WALL) < 0 && errno == EINTR) {
    }
  }
  ~MemoryScan() {
    if (traced_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  }
  MemoryScan(const MemoryScan&) = delete;
  MemoryScan& operator=(const MemoryScan&) = delete;

  const std::string& error() const { return error_; }

  std::vector<Finding> find(const std::vector<std::pair<std::string, std::string>>& secrets, std::size_t& bytes_read) {
    std::vector<Finding> findings;
    bytes_read = 0;
    const int memory = ::open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
      error_ = std::string("cannot open the driver's memory: ") + std::strerror(errno);
      return findings;
    }
    std::string bytes;
    for (const Mapping& mapping : writable_mappings(pid_)) {
      bytes.resize(mapping.end - mapping.start);
      const ssize_t got = ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(mapping.start));
      if (got < 0 && (errno == EPERM || errno == EACCES)) {
        error_ = std::string("cannot read the driver's memory: ") + std::strerror(errno);
        break;
      }
      if (got <= 0) continue;  // e.g. a guard page
      bytes.resize(static_cast<std::size_t>(got));
      bytes_read += bytes.size();
      for (const auto& [name, secret] : secrets) {
        for (const char* at = static_cast<const char*>(::memmem(bytes.data(), bytes.size(), secret.data(), secret.size()));
             at != nullptr;) {
          const std::size_t offset = static_cast<std::size_t>(at - bytes.data());
          const std::size_t from = offset < 96 ? 0 : offset - 96;
          findings.push_back({name, mapping.name, mapping.start + offset,
                              escaped(std::string_view(bytes).substr(from, offset - from + secret.size() + 96))});
          const std::size_t next = offset + 1;
          at = static_cast<const char*>(::memmem(bytes.data() + next, bytes.size() - next, secret.data(), secret.size()));
        }
      }
    }
    ::close(memory);
    return findings;
  }

 private:
  pid_t pid_;
  bool traced_ = false;
  std::string error_;
};

// What to search for: each secret whole, and each of its pieces of 16 bytes
// that starts at a multiple of 8. The allocator writes its own pointers over
// the first 16 bytes of a block it takes back, so a string freed unwiped shows
// only from its 17th byte on.
std::vector<std::pair<std::string, std::string>> needles(const std::vector<std::pair<std::string, std::string>>& secrets) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, secret] : secrets) {
    out.emplace_back(name, secret);
    for (std::size_t at = 0; at + 16 <= secret.size(); at += 8) {
      out.emplace_back(name + ", bytes " + std::to_string(at) + " to " + std::to_string(at + 16), secret.substr(at, 16));
    }
  }
  return out;
}

class SecretsAfterSignOut : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  static zuvavir::testing::DemoOptions options() {
    zuvavir::testing::DemoOptions options;
    options.password = "sentinel master password " + random_hex(12);
    options.memory_kib = 256;
    options.iterations = 1;
    options.parallelism = 1;
    return options;
  }

  // The access and refresh tokens the server holds for the administrator now.
  void remember_tokens() {
    const auto account = demo.accounts.find(demo.sign_in.email);
    ASSERT_TRUE(account.has_value());
    secrets.emplace_back("access token", account->access_token);
    secrets.emplace_back("refresh token", account->refresh_token);
  }

  TempHome home;
  zuvavir::testing::FakeVaultServer server;
  zuvavir::testing::DemoVault demo{server, options()};
  std::vector<std::pair<std::string, std::string>> secrets;
};

TEST_F(SecretsAfterSignOut, NoSecretOfTheSessionIsLeftInTheDriversMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks out of use and maps terabytes of shadow memory, so a "
                  "scan of the driver's memory says nothing about the product build";
#endif
  const std::string marker = "scan-marker-" + random_hex(16);
  DriverProcess driver({"ZUVAVIR_SCAN_MARKER=" + marker});
  secrets.emplace_back("master password", demo.sign_in.password);

  const json status = driver.value_of("admin_login", {{"serverUrl", server.base_url()},
                                                       {"email", demo.sign_in.email},
                                                       {"masterPassword", demo.sign_in.password}});
  ASSERT_EQ(status.value("signedIn", false), true) << status;
  remember_tokens();
  const auto requests = server.requests();
  const auto login = std::ranges::find_if(requests, [](const auto& r) { return r.path == "/api/v1/auth/login"; });
  ASSERT_NE(login, requests.end());
  secrets.emplace_back("authentication key", login->json().value("authKey", std::string()));

  driver.value_of("list_tenants");
  // The server forgets the access token: the next call refreshes the pair.
  demo.accounts.update(demo.sign_in.email, [](zuvavir::testing::FakeAccount& account) { account.access_token = "revoked"; });
  const json users = driver.value_of("list_users");
  remember_tokens();
  ASSERT_EQ(server.request_count("POST", "/api/v1/auth/refresh"), 1u);

  std::string user_id;
  for (const json& user : users) {
    if (user.value("email", "") == "jonas.berg@demo.example") user_id = user.value("id", "");
  }
  ASSERT_FALSE(user_id.empty());
  const json code = driver.value_of("issue_recovery_code", {{"userId", user_id}});
  ASSERT_TRUE(code.is_string()) << code;
  secrets.emplace_back("recovery code", code.get<std::string>());
  std::string normalised = code.get<std::string>();
  std::erase(normalised, '-');
  secrets.emplace_back("recovery code, normalised", normalised);

  const json scim = driver.value_of("create_scim_token", {{"name", "Sentinel sync"}});
  ASSERT_TRUE(scim.contains("token")) << scim;
  secrets.emplace_back("SCIM token", scim["token"].get<std::string>());
  driver.value_of("list_scim_tokens");
  driver.value_of("list_groups");

  EXPECT_EQ(driver.value_of("admin_logout").value("signedIn", true), false);
  const std::vector<std::string> afterwards = {"admin_status", "list_users", "keyed_folders", "list_tenants"};
  for (int i = 0; i < 20; ++i) driver.call(afterwards[static_cast<std::size_t>(i) % afterwards.size()]);

  for (const auto& [name, secret] : secrets) ASSERT_GE(secret.size(), 16u) << name << " is too short to search for";
  MemoryScan scan(driver.pid());
  ASSERT_EQ(scan.error(), "");
  std::size_t bytes_read = 0;
  // The marker sits in the driver's environment: the scan does see its memory.
  ASSERT_FALSE(scan.find({{"marker", marker}}, bytes_read).empty()) << scan.error();
  const std::vector<Finding> findings = scan.find(needles(secrets), bytes_read);
  ASSERT_EQ(scan.error(), "");
  EXPECT_GT(bytes_read, 0u);
  for (const Finding& finding : findings) {
    ADD_FAILURE() << finding.secret << " found at 0x" << std::hex << finding.address << " in " << finding.mapping
                  << ": " << finding.around;
  }
}

}  // namespace
