/*
 * Answers a launch request that needs only text and exits, or else prepares the process and hands
 * over to `run_app`. Memory privacy, the web engine's heap and the libraries are settled in that
 * order before the shell starts, and a failure in one of them ends the process.
 */
#include <cstdio>

#include <zuvavir/core/process_start.hpp>

#include "lib.hpp"
#include "shell/gtk/web_engine_heap.hpp"
#include "shell/private_memory.hpp"

int main(int argc, char** argv) {
  const auto options = zuvavir::desktop::parse_launch_options(argc, argv);
  // Answered before anything else: no display, no restart, nothing held.
  if (const std::string answer = zuvavir::desktop::request_answer(options.request); !answer.empty()) {
    // `fputs` may only fill the buffer; the flush brings out a write error while the exit code can
    // still report it.
    const bool written = std::fputs(answer.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (!written) std::perror("zuvavir-admin: standard output");
    return written ? 0 : 1;
  }
  if (auto kept = zuvavir::desktop::keep_memory_private(); !kept) zuvavir::desktop::fatal_exit(kept.error());
  if (auto routed = zuvavir::desktop::route_web_engine_to_c_heap(); !routed) {
    zuvavir::desktop::fatal_exit(routed.error());
  }
  if (!zuvavir::core::start_libraries()) {
    zuvavir::desktop::fatal_exit("OpenSSL was in use before start-up, so its memory would not be wiped");
  }
  zuvavir::desktop::prepare_process();
  zuvavir::desktop::run_app(options);
}
