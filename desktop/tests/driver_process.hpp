#pragma once
// The headless driver, zuvavir-invoke, as a child a test talks to call by call.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace zuvavir::desktop::testing {

using json = nlohmann::json;

// zuvavir-invoke as a child with pipes on both ends. Its environment is the
// test's own with `extra` added and LD_BIND_NOW taken out, so the loader binds
// symbols lazily (and spills registers on the stacks while it does).
class DriverProcess {
 public:
  DriverProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> environment(extra);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      const auto named = [&](const std::string& other) {
        return other.substr(0, other.find('=') + 1) == variable.substr(0, variable.find('=') + 1);
      };
      if (variable.starts_with("LD_BIND_NOW=") || std::ranges::any_of(extra, named)) continue;
      environment.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> argv_text{ZUVAVIR_INVOKE_PROGRAM};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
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

  // Sends one request; its answer comes from answer_to(id).
  int send(const std::string& cmd, const json& args = json::object()) {
    const int id = next_id_++;
    const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("cannot write to the driver");
    }
    return id;
  }

  json answer_to(int id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
        json answer = json::parse(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
        const int answered = answer.value("id", -1);
        answers_[answered] = std::move(answer);
      }
      if (const auto found = answers_.find(id); found != answers_.end()) return found->second;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{from_child_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no answer to call " + std::to_string(id));
      }
      char buffer[4096];
      const ssize_t got = ::read(from_child_, buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("the driver ended before answering call " + std::to_string(id));
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  json call(const std::string& cmd, const json& args = json::object()) { return answer_to(send(cmd, args)); }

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
  std::map<int, json> answers_;
};

}  // namespace zuvavir::desktop::testing
