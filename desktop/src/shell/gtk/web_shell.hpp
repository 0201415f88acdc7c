#pragma once
// The desktop web-view shell on GTK 3 + WebKitGTK: one window, the embedded
// asset set served on the "zuvavir" scheme, and the keyed IPC bridge.
// Nothing of GTK shows in this interface.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/process_setup.hpp"
#include "app/state_registry.hpp"
#include "commands/dispatcher.hpp"

namespace zuvavir::desktop {

inline constexpr std::string_view app_scheme = "zuvavir";
inline constexpr std::string_view app_origin = "zuvavir://localhost";

// Returns false (leaving `reply` uncalled) for a name it does not know.
using CommandHandler =
    std::function<bool(StateRegistry&, std::string_view name, const nlohmann::json& args, Reply reply)>;

struct ShellError {
  std::string description;
};

class RunningShell;

class ShellBuilder {
 public:
  explicit ShellBuilder(LaunchOptions options = {});  // makes this launch's invoke key
  ShellBuilder(ShellBuilder&&) noexcept;
  ShellBuilder& operator=(ShellBuilder&&) noexcept;
  ~ShellBuilder();

  StateRegistry& states();
  // Replaces the default handler, which knows no command.
  void set_command_handler(CommandHandler handler);
  // Once a call of `command` has succeeded, the page is loaded afresh in a
  // new view with a web process of its own and the old page's view closes,
  // its process with it, so nothing the page held outlives that call. The
  // window keeps the old page's last frame until the fresh page has drawn its
  // first screen.
  void renew_page_after(std::string command);
  // The fresh page starts with an empty session storage but for this one
  // entry of the page it replaces (a short plain value, never a secret).
  void keep_session_entry(std::string key);
  // Opens the display, the window and its web view.
  std::expected<RunningShell, ShellError> build(AppContext context) &&;

  struct Parts;  // defined with the GTK code only

 private:
  std::unique_ptr<Parts> parts_;
};

class RunningShell {
 public:
  RunningShell(RunningShell&&) noexcept;
  ~RunningShell();
  // Runs the message loop on the calling thread; once the window is gone the
  // process ends with the loop's code, without joining any other thread.
  [[noreturn]] void run() &&;

 private:
  friend class ShellBuilder;
  explicit RunningShell(std::unique_ptr<ShellBuilder::Parts> parts);
  std::unique_ptr<ShellBuilder::Parts> parts_;
};

}  // namespace zuvavir::desktop
