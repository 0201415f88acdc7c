#include "shell/symbol_binding.hpp"

#include <unistd.h>

#include <cstdlib>

namespace zuvavir::desktop {

namespace {

constexpr const char* kLoaderVariable = "LD_BIND_NOW";
// Set together with the loader's variable: tells the new image that the
// variable is ours to take away.
constexpr const char* kRestartedVariable = "ZUVAVIR_BOUND_AT_START";

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void bind_all_symbols_at_start(char** argv) noexcept {
  if (is_set(kRestartedVariable)) {
    ::unsetenv(kRestartedVariable);
    ::unsetenv(kLoaderVariable);
    return;
  }
  if (is_set(kLoaderVariable)) return;  // the user's own choice, left for children too
  if (argv == nullptr || argv[0] == nullptr) return;
  ::setenv(kLoaderVariable, "1", 1);
  ::setenv(kRestartedVariable, "1", 1);
  ::execv("/proc/self/exe", argv);
  // No /proc (or no exec): run on as loaded.
  ::unsetenv(kRestartedVariable);
  ::unsetenv(kLoaderVariable);
}

}  // namespace zuvavir::desktop
