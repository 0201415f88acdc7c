#pragma once
// Programs a test talks to while they run: a child with pipes on both ends,
// the headless driver on top of it, and a stand-in for xdg-open that hands
// the test every address the driver opens, so the test can play the browser.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

extern char** environ;

// Reads `fd` into `pending` until it holds a whole line and takes that line
// out, without its line end; none after a minute (a hang), or at the end of
// the stream when `stop_at_end` (a FIFO instead waits for its next writer).
inline std::optional<std::string> take_line(int fd, std::string& pending, bool stop_at_end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (const auto newline = pending.find('\n'); newline != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
    else if (stop_at_end) return std::nullopt;
  }
}

// A program as a child with pipes on both ends. Its environment is the test's
// own with `extra` added and LD_BIND_NOW taken out, so the loader binds
// symbols lazily (and spills registers on the stacks while it does). It is
// killed when this object goes.
class PipedChild {
 public:
  PipedChild(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& extra = {}) {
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
    std::vector<std::string> argv_text{program};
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
    if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }

  ~PipedChild() {
    ::close(to_child_);
    ::close(from_child_);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  pid_t pid() const { return pid_; }

  void write(const std::string& text) {
    if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot write to the child");
    }
  }

  // The next line the child writes, without its line end; none when it
  // ends its output or writes none within a minute (a hang).
  std::optional<std::string> next_line() { return take_line(from_child_, pending_, true); }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

// zuvavir-invoke (ZUVAVIR_INVOKE_PROGRAM, which the including test defines).
class DriverProcess : public PipedChild {
 public:
  DriverProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extra)
      : PipedChild(ZUVAVIR_INVOKE_PROGRAM, arguments, extra) {}

  // Sends one request; its answer comes from answer_to(id).
  int send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const int id = next_id_++;
    write(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    return id;
  }

  nlohmann::json answer_to(int id) {
    for (;;) {
      if (const auto found = answers_.find(id); found != answers_.end()) return found->second;
      const auto line = next_line();
      if (!line) throw std::runtime_error("no answer to call " + std::to_string(id));
      nlohmann::json answer = nlohmann::json::parse(*line);
      const int answered = answer.value("id", -1);
      answers_[answered] = std::move(answer);
    }
  }

  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    return answer_to(send(cmd, args));
  }

  // The value of a successful call; fails the test otherwise.
  nlohmann::json value_of(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = call(cmd, args);
    EXPECT_EQ(answer.value("ok", false), true) << cmd << ": " << answer.dump();
    return answer.value("value", nlohmann::json());
  }

 private:
  int next_id_ = 1;
  std::map<int, nlohmann::json> answers_;
};

// Stands in for xdg-open on the driver's PATH: writes the address it is given
// into a FIFO the test reads, so the test can play the browser.
class BrowserStandIn {
 public:
  explicit BrowserStandIn(const std::filesystem::path& folder) : folder_(folder / "bin") {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path fifo = folder_ / "opened";
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("cannot open the FIFO");
    const std::filesystem::path script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << fifo.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  ~BrowserStandIn() { ::close(reader_); }
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + folder_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  }

  // The next address the driver opened; empty when none came in time.
  std::string next_address() { return take_line(reader_, received_, false).value_or(""); }

 private:
  std::filesystem::path folder_;
  int reader_ = -1;
  std::string received_;
};
