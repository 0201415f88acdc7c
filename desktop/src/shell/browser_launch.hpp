#pragma once
// Opens an address in the system's default browser.

#include <string>

namespace zuvavir::desktop {

// Starts `xdg-open url` directly (no shell, so the address reaches it whole),
// in the environment the console was started with and with no descriptor of
// the console's but standard input, output and error, and reaps the child in
// the background. False only when the child could not be started.
bool open_system_browser(const std::string& url);

// The same with another program in place of xdg-open.
bool spawn_detached(const std::string& program, const std::string& argument);

}  // namespace zuvavir::desktop
