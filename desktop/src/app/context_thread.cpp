/*
 * Runs the context builder on a separate thread with a chosen stack size and returns its result or
 * a typed error. The job record sits on the caller's stack and is shared by pointer without a
 * lock: the caller touches it only before the thread starts and after the join.
 */
#include "app/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "shell/immediate_exit.hpp"

namespace zuvavir::desktop {

namespace {

struct ThreadJob {
  AppAssets assets;
  ContextBuilder builder;
  std::optional<AppContext> result;
  std::string failure;
};

void* context_thread_main(void* raw) noexcept {
  auto* job = static_cast<ThreadJob*>(raw);
  // Linux limits thread names to 15 characters plus the terminator; this one has 14.
  pthread_setname_np(pthread_self(), context_thread_name);
  try {
    // The result is filled only if the builder returns, so its absence marks failure even when the
    // exception text is empty. No exception may leave this noexcept function.
    job->result.emplace(job->builder(job->assets));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  if (!job->result) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", context_thread_name, job->failure.c_str());
  }
  return nullptr;
}

std::string system_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::expected<AppContext, ContextThreadError> build_context_on_thread(AppAssets assets,
                                                                      ContextBuilder builder) {
  ThreadJob job{assets, std::move(builder), std::nullopt, {}};

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(ContextThreadError{ContextThreadFailure::spawn, system_error_text(rc)});
  }
  int rc = pthread_attr_setstacksize(&attr, context_thread_stack_bytes);
  pthread_t thread{};
  // pthread calls return their error code instead of setting errno, so rc carries the first
  // failure past the attribute cleanup.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(ContextThreadError{ContextThreadFailure::spawn, system_error_text(rc)});
  }
  if (int join_rc = pthread_join(thread, nullptr); join_rc != 0) {
    // The job lives on this stack; a thread we cannot wait for must not outlive it.
    std::fprintf(stderr, "waiting for thread '%s' failed: %s\n", context_thread_name,
                 system_error_text(join_rc).c_str());
    exit_immediately(101);
  }
  if (!job.result) {
    return std::unexpected(ContextThreadError{ContextThreadFailure::builder, job.failure});
  }
  return std::move(*job.result);
}

}  // namespace zuvavir::desktop
