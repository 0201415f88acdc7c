#pragma once
// For the test servers' mains: SIGINT and SIGTERM blocked before any thread
// starts, so only the main thread's sigwait or sigtimedwait sees them, and
// SIGPIPE ignored.

#include <pthread.h>

#include <csignal>

namespace zuvavir::testing {

inline sigset_t block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches sigwait.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return stop;
}

}  // namespace zuvavir::testing
