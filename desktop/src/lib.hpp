#pragma once
// The program entry: start-up in its fixed order, then the window's loop.

#include "app/app_assets.hpp"
#include "app/app_context.hpp"
#include "app/process_setup.hpp"
#include "shell/gtk/web_shell.hpp"

namespace zuvavir::desktop {

// The body of the context-creation thread: settings plus the asset set, unchanged.
AppContext build_app_context(AppAssets assets);

// The one command handler of the shell: hands every call to `dispatch`.
bool invoke_handler(StateRegistry& states, std::string_view name, const nlohmann::json& args,
                    Reply reply);

// Start-up with a given command handler (the benchmark observes calls this way).
[[noreturn]] void start_app(const LaunchOptions& options, CommandHandler handler);

// Never returns: the process ends with the message loop or at a failed start-up step.
[[noreturn]] void run_app(const LaunchOptions& options = {});

}  // namespace zuvavir::desktop
