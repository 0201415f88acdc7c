#pragma once
// Owning handles for the GLib, GTK and WebKit values the shell keeps.

#include <glib-object.h>

#include <memory>

namespace zuvavir::desktop {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const noexcept { g_free(p); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace zuvavir::desktop
