#pragma once
// Leaving the process at once, without static destructors and without joining
// threads (pool threads may still be blocked in a server call). A build with
// AddressSanitizer runs its leak check first, which _Exit would skip; a leak
// then ends the process with the sanitizer's report and error status.

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ZUVAVIR_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVAVIR_LEAK_CHECK_AT_EXIT 1
#endif
#endif

#ifdef ZUVAVIR_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

namespace zuvavir::desktop {

[[noreturn]] inline void exit_immediately(int status) {
#ifdef ZUVAVIR_LEAK_CHECK_AT_EXIT
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace zuvavir::desktop
