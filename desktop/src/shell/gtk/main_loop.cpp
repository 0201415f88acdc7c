#include "shell/gtk/main_loop.hpp"

#include <glib.h>

#include <exception>

namespace zuvavir::desktop {

namespace {

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception&) {
    // Nothing may unwind into GLib; the tasks posted here do not throw.
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), free_task);
}

}  // namespace zuvavir::desktop
