/*
 * Runs asynchronous commands through the shared runtime and checks what comes back. A command has
 * two steps: a read step on a worker, which gives either an error or the blocking work, and then
 * that work on a blocking thread; the outcome goes to a reply callback. The helper run() turns the
 * callback into a plain wait, and the tests that need many commands at once or bare tasks go to
 * the runtime directly. Since the tests share one runtime, failure texts from real tasks are
 * matched with any task number.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/runtime.hpp"
#include "stack_sentinel.hpp"

using namespace zuvavir::desktop;

namespace {

// Runs one asynchronous command and waits for its single answer.
Answer run(ReadArguments read) {
  // Shared with the callback, which may still come after this function has stopped waiting and
  // returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  run_async_command(std::move(read), [promise, answered](Answer answer) {
    // fetch_add gives the count before this answer, so only the first one, at 0, sets the promise;
    // setting it twice would throw. A second answer is dropped but counted, and the check for 1
    // below then sees 2.
    if (answered->fetch_add(1) == 0) promise->set_value(std::move(answer));
  });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the command never answered";
    return std::unexpected(std::string("<no answer>"));
  }
  Answer answer = future.get();
  EXPECT_EQ(answered->load(), 1);
  return answer;
}

}  // namespace

TEST(Runtime, WorkAnswersThroughTheReply) {
  const Answer answer = run([]() -> std::expected<BlockingWork, std::string> {
    return BlockingWork([] { return Answer(nlohmann::ordered_json{{"z", 1}, {"a", 2}}); });
  });
  ASSERT_TRUE(answer.has_value());
  // "z" stays before "a" because ordered_json keeps insertion order, where plain json would sort
  // the keys.
  EXPECT_EQ(answer->dump(), R"({"z":1,"a":2})");
}

TEST(Runtime, ArgumentErrorAnswersAtOnceWithoutWork) {
  const Answer answer = run([]() -> std::expected<BlockingWork, std::string> {
    return std::unexpected(std::string("invalid argument \"email\" for command \"admin_login\": missing required key email"));
  });
  // An error returned by the read step arrives word for word, without the "task N failed" wrapping
  // that exceptions get.
  EXPECT_EQ(answer, Answer(std::unexpected(std::string(
                        "invalid argument \"email\" for command \"admin_login\": missing required key email"))));
}

TEST(Runtime, FailedTasksAnswerTheFailedTaskText) {
  const std::regex with_message("task [0-9]+ failed: boom");
  const std::regex without_message("task [0-9]+ failed");
  const Answer thrown = run([]() -> std::expected<BlockingWork, std::string> {
    return BlockingWork([]() -> Answer { throw std::runtime_error("boom"); });
  });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_TRUE(std::regex_match(thrown.error(), with_message)) << thrown.error();

  // An int carries no message, so the text has to end after "failed". regex_match compares the
  // whole string, so even a trailing colon would not pass.
  const Answer odd = run([]() -> std::expected<BlockingWork, std::string> {
    return BlockingWork([]() -> Answer { throw 42; });
  });
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(std::regex_match(odd.error(), without_message)) << odd.error();

  // Here the read step itself throws, before there is any work, and the text has the same form.
  const Answer reading = run([]() -> std::expected<BlockingWork, std::string> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(reading.has_value());
  EXPECT_TRUE(std::regex_match(reading.error(), with_message)) << reading.error();

  EXPECT_EQ(failed_task_text(7, ""), "task 7 failed");
  EXPECT_EQ(failed_task_text(7, "x"), "task 7 failed: x");
}

// Blocking work never occupies the workers: far more blocking tasks than
// workers can wait on each other at the same time.
TEST(Runtime, BlockingWorkRunsBesideMoreThanTheWorkerCount) {
  // With 8 workers this gives 28 tasks. If blocking work took up workers, at most 8 could start,
  // and they would wait for the others until their time ran out and answer false.
  const std::size_t count = Runtime::instance().worker_count() * 3 + 4;
  // Owned by the tasks too: a check that gives up early leaves them safe.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable all_started;
    std::size_t started = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  std::vector<std::future<Answer>> answers;
  for (std::size_t i = 0; i < count; ++i) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    // Called directly because run() waits for its answer, and the first task cannot finish until
    // the last has started.
    run_async_command(
        [meeting, count]() -> std::expected<BlockingWork, std::string> {
          return BlockingWork([meeting, count]() -> Answer {
            std::unique_lock lock(meeting->mutex);
            ++meeting->started;
            meeting->all_started.notify_all();
            // Waiting releases the mutex, which lets the next task count itself. The last one
            // finds the count complete and does not wait; the count never goes beyond that, so the
            // condition stays true for those waking later.
            const bool together = meeting->all_started.wait_for(lock, std::chrono::seconds(20),
                                                                [&] { return meeting->started == count; });
            return nlohmann::ordered_json(together);
          });
        },
        [promise](Answer answer) { promise->set_value(std::move(answer)); });
  }
  for (auto& answer : answers) {
    // Longer than the 20 seconds inside the tasks, so a meeting that fails shows up as a false
    // answer and not as a missing one.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Answer(nlohmann::ordered_json(true)));
  }
}

TEST(Runtime, TaskNumbersAreDistinct) {
  Runtime& runtime = Runtime::instance();
  auto a = std::make_shared<std::promise<std::uint64_t>>();
  auto b = std::make_shared<std::promise<std::uint64_t>>();
  auto number_a = a->get_future();
  auto number_b = b->get_future();
  // Each task is handed its own number, which must equal the one its spawn call returned. The two
  // kinds of task must not share a number either.
  const auto id_a = runtime.spawn([a](std::uint64_t id) { a->set_value(id); });
  const auto id_b = runtime.spawn_blocking([b](std::uint64_t id) { b->set_value(id); });
  ASSERT_EQ(number_a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(number_b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(number_a.get(), id_a);
  EXPECT_EQ(number_b.get(), id_b);
  EXPECT_NE(id_a, id_b);
}

// The read step (on a worker) and the work (on a blocking thread) each leave
// the sentinel deep in their thread's stack; once its part is done, each
// thread zeroes it.
TEST(Runtime, EachThreadZeroesItsStackOnceItsPartOfACommandIsDone) {
  using stack_sentinel::holds_pattern;
  constexpr std::size_t depth = 64 * 1024;
  stack_sentinel::StackRange worker, blocking;
  bool seen_on_worker = false, seen_on_blocking = false;
  const Answer answer = run([&]() -> std::expected<BlockingWork, std::string> {
    stack_sentinel::leave_at_depth(depth);
    worker = stack_sentinel::this_thread_stack();
    // Records that the pattern can be found before any zeroing. Without this, looking in the wrong
    // place would pass as a zeroed stack.
    seen_on_worker = holds_pattern(worker);
    return BlockingWork([&]() -> Answer {
      stack_sentinel::leave_at_depth(depth);
      blocking = stack_sentinel::this_thread_stack();
      seen_on_blocking = holds_pattern(blocking);
      return nlohmann::ordered_json::object();
    });
  });
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(seen_on_worker && seen_on_blocking) << "the look cannot see what was left";
  // Each thread scrubs after its part, which may be after the answer: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads the stacks of other threads, so the recorded ranges are valid only while those threads
  // live.
  while ((holds_pattern(worker) || holds_pattern(blocking)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Looked at again because the loop also ends when the deadline passes.
  EXPECT_FALSE(holds_pattern(worker));
  EXPECT_FALSE(holds_pattern(blocking));
}
