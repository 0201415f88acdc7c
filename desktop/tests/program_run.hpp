#pragma once
// Running a program to its end for a test. Files rather than pipes carry its
// standard streams, so neither side can block on a full pipe.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/command_line.hpp"

extern char** environ;

// This process's environment as entries, to give a program or to change first.
inline std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
  int status = -1;  // as waitpid gives it
  std::string out, err;
};

// Runs `command` (its first element the program's path) in `environment`
// with `input` as standard input; the streams' files go in `folder`.
inline ProgramRun run_program(std::vector<std::string> command, std::vector<std::string> environment,
                              const std::filesystem::path& folder, const std::string& input = {}) {
  const std::filesystem::path in = folder / "in", out = folder / "out", err = folder / "err";
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, command.front().c_str(), &actions, nullptr, zuvavir::desktop::exec_pointers(command).data(),
                  zuvavir::desktop::exec_pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << command.front() << ": " << std::strerror(spawned);
    return run;
  }
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}
