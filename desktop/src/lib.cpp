/*
 * Starts the desktop shell and connects the page's calls to the command dispatcher. `start_app`
 * registers the shared `AdminState`, configures the builder, has the application context built on
 * a thread of its own, then builds the shell and runs its loop. The state has to be registered
 * before a call arrives, because `invoke_handler` dereferences what it looks up.
 */
#include "lib.hpp"

#include <string>

#include "app/context_thread.hpp"
#include "commands/admin_state.hpp"
#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

AppContext build_app_context(AppAssets assets) { return make_app_context(assets); }

bool invoke_handler(StateRegistry& states, std::string_view name, const nlohmann::json& args,
                    Reply reply) {
  return dispatch(*states.find<AdminState>(), name, args, std::move(reply));
}

void start_app(const LaunchOptions& options, CommandHandler handler) {
  ShellBuilder builder(options);
  if (!builder.states().manage<AdminState>()) fatal_exit("state already registered: AdminState");
  builder.set_command_handler(std::move(handler));
  // The page held the session's secrets (typed, sent and answered).
  builder.renew_page_after("admin_logout");
  // The selected tab, so the next sign-in opens where the last one was.
  builder.keep_session_entry("zuvavir.tab");

  auto context = build_context_on_thread(embedded_app_assets(), build_app_context);
  if (!context) {
    // Each case ends the process, so the context holds a value once this block is passed.
    switch (context.error().failure) {
      case ContextThreadFailure::spawn:
        fatal_exit("unable to create thread with 8MiB stack: " + context.error().detail);
      case ContextThreadFailure::join:
        fatal_exit("waiting for the context-creation thread failed: " + context.error().detail);
      case ContextThreadFailure::builder:
        fatal_exit("creating the application context failed");
    }
  }

  // Building uses up both the builder and the context; neither may be used afterwards.
  auto shell = std::move(builder).build(std::move(*context));
  if (!shell) fatal_exit("error while running Zuvavir Admin: " + shell.error().description);
  std::move(*shell).run();
}

void run_app(const LaunchOptions& options) { start_app(options, invoke_handler); }

}  // namespace zuvavir::desktop
