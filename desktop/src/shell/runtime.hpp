#pragma once
// The asynchronous runtime: a pool of one worker per processor, created on
// first use, and a section of at most 512 threads for blocking work (server
// calls, key derivation, the loopback wait). Every task has a number, which
// names it in the failed-task text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

class Runtime {
 public:
  static constexpr std::size_t max_blocking_threads = 512;

  // The process-wide runtime, created on first use and never destroyed (the
  // process leaves through _Exit without joining pool threads).
  static Runtime& instance();

  // A task receives its own number. It must not throw.
  using Task = std::function<void(std::uint64_t task_id)>;

  // Queues `task` on the worker pool; returns its number.
  std::uint64_t spawn(Task task);
  // Queues `task` on the blocking section; returns its number.
  std::uint64_t spawn_blocking(Task task);

  std::size_t worker_count() const { return worker_count_; }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  struct Pools;
  Pools* pools_;
  std::size_t worker_count_;
};

// "task {id} failed: {what}", or "task {id} failed" when there is no message.
std::string failed_task_text(std::uint64_t id, const std::string& what);

// The read step of an asynchronous command: reads the arguments and either
// answers an error text at once or returns the blocking work.
using BlockingWork = std::function<Answer()>;
using ReadArguments = std::function<std::expected<BlockingWork, std::string>()>;

// Runs `read_arguments` on a worker; an error text is answered at once.
// The returned work then runs on the blocking section without occupying the
// worker, and its Answer is given through `reply`. Work (or argument reading)
// that throws answers the failed-task text. `reply` is called exactly once,
// from a pool thread.
void run_async_command(ReadArguments read_arguments, Reply reply);

}  // namespace zuvavir::desktop
