#include "shell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/stack_scrub.hpp"

namespace zuvavir::desktop {
namespace {

// Idle blocking threads end after this long, so a burst does not keep 512
// threads alive.
constexpr auto blocking_keep_alive = std::chrono::seconds(10);

struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;  // already bound to their numbers
};

std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

struct Runtime::Pools {
  std::atomic<std::uint64_t> next_id{1};
  Queue workers;
  Queue blocking;
  std::size_t blocking_threads = 0;  // under blocking.mutex
  std::size_t blocking_idle = 0;     // under blocking.mutex
};

namespace {

void run_worker(Queue& queue) {
  clear_vector_registers();  // a copy of the creator's
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue.mutex);
      queue.ready.wait(lock, [&] { return !queue.tasks.empty(); });
      task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    task();  // tasks are wrapped so that they never throw
    task = nullptr;  // its captures go first
    // A task's arguments (a master password among them) passed through this stack.
    scrub_stack();
  }
}

}  // namespace

Runtime::Runtime() : pools_(new Pools) {
  worker_count_ = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < worker_count_; ++i) {
    std::thread([queue = &pools_->workers] { run_worker(*queue); }).detach();
  }
}

Runtime& Runtime::instance() {
  // Never destroyed: detached pool threads may outlive static destruction.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

std::uint64_t Runtime::spawn(Task task) {
  const std::uint64_t id = pools_->next_id.fetch_add(1);
  {
    std::lock_guard lock(pools_->workers.mutex);
    pools_->workers.tasks.push_back([task = std::move(task), id] { task(id); });
  }
  pools_->workers.ready.notify_one();
  return id;
}

std::uint64_t Runtime::spawn_blocking(Task task) {
  const std::uint64_t id = pools_->next_id.fetch_add(1);
  Pools& pools = *pools_;
  bool start_thread = false;
  {
    std::lock_guard lock(pools.blocking.mutex);
    pools.blocking.tasks.push_back([task = std::move(task), id] { task(id); });
    // Tasks already queued may claim the idle threads first.
    if (pools.blocking_idle < pools.blocking.tasks.size() &&
        pools.blocking_threads < max_blocking_threads) {
      ++pools.blocking_threads;
      start_thread = true;
    }
  }
  if (!start_thread) {
    pools.blocking.ready.notify_one();
    return id;
  }
  std::thread([&pools] {
    clear_vector_registers();  // a copy of the creator's, which has just read a command's arguments
    std::unique_lock lock(pools.blocking.mutex);
    for (;;) {
      ++pools.blocking_idle;
      const bool got = pools.blocking.ready.wait_for(lock, blocking_keep_alive,
                                                     [&] { return !pools.blocking.tasks.empty(); });
      --pools.blocking_idle;
      if (!got) {
        --pools.blocking_threads;
        return;
      }
      std::function<void()> next = std::move(pools.blocking.tasks.front());
      pools.blocking.tasks.pop_front();
      lock.unlock();
      next();
      next = nullptr;  // release captures before taking the lock again
      // Server answers, derived keys and the answer text passed through this stack.
      scrub_stack();
      lock.lock();
    }
  }).detach();
  return id;
}

std::string failed_task_text(std::uint64_t id, const std::string& what) {
  std::string text = "task " + std::to_string(id) + " failed";
  if (!what.empty()) text += ": " + what;
  return text;
}

void run_async_command(ReadArguments read_arguments, Reply reply) {
  Runtime& runtime = Runtime::instance();
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  runtime.spawn([&runtime, read_arguments = std::move(read_arguments), shared_reply](std::uint64_t outer_id) {
    std::expected<BlockingWork, std::string> work;
    try {
      work = read_arguments();
    } catch (...) {
      (*shared_reply)(std::unexpected(failed_task_text(outer_id, what_of(std::current_exception()))));
      return;
    }
    if (!work) {
      (*shared_reply)(std::unexpected(std::move(work.error())));
      return;
    }
    // The worker is free again as soon as the work is queued.
    runtime.spawn_blocking([work = std::move(*work), shared_reply](std::uint64_t id) mutable {
      Answer answer;
      try {
        answer = work();
      } catch (...) {
        answer = std::unexpected(failed_task_text(id, what_of(std::current_exception())));
      }
      work = nullptr;  // drop what the work held before answering
      (*shared_reply)(std::move(answer));
    });
  });
}

}  // namespace zuvavir::desktop
