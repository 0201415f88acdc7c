#pragma once
// Moving work onto the thread that runs the GLib main loop.

#include <functional>

namespace zuvavir::desktop {

// Runs `task` on the main loop: at once when called there, else queued.
void post_to_main_loop(std::function<void()> task);

}  // namespace zuvavir::desktop
