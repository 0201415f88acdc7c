#include "shell/gtk/script_garbage.hpp"

#include <dlfcn.h>

namespace zuvavir::desktop {

namespace {

// The engine's own collect-now entry point for its GLib contexts: exported,
// though not in its headers. Its C++ name is stable across the 2.x series.
using Collect = void (*)(JSCContext*, bool sanitize_stack);

Collect collector() {
  static const Collect found =
      reinterpret_cast<Collect>(::dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
  return found;
}

}  // namespace

void collect_script_garbage(JSCContext* context) {
  if (const Collect collect = collector(); collect != nullptr && context != nullptr) collect(context, true);
}

}  // namespace zuvavir::desktop
