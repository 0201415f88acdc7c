#pragma once
// The keyed IPC bridge: the page's script posts {key, id, cmd, args} to the
// "zuvavir" message handler and receives {ok, value} or {ok:false, error}.
// Once the page has drawn its first screen, the script posts the key alone
// to "zuvavir_shown"; it counts each key event the page is handed to
// "zuvavir_keys" ("<key> <count>", 0 when its document starts).

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/gtk/web_shell.hpp"

namespace zuvavir::desktop {

inline constexpr const char* bridge_channel = "zuvavir";
inline constexpr const char* shown_channel = "zuvavir_shown";
inline constexpr const char* keys_channel = "zuvavir_keys";
inline constexpr std::string_view invoke_key_placeholder = "__ZUVAVIR_INVOKE_KEY__";

struct BridgeHost {
  std::string key;  // this launch's key, hex
  StateRegistry* states = nullptr;
  CommandHandler* handler = nullptr;
  // Once a call of this command has succeeded and its answer has been handed
  // over, `renew_page` runs on the main loop: what the page's process holds
  // ends with it.
  std::string renews_page_after;
  std::function<void()> renew_page;
  // Told which manager's page has drawn its first screen.
  std::function<void(WebKitUserContentManager*)> page_shown;
  // Told each message of a manager's key-count channel, as its text.
  std::function<void(WebKitUserContentManager*, std::string_view)> page_key_count;
};

// Registers the message handlers and injects the bridge script at document
// start in the top frame. `host` must outlive the manager.
void install_ipc_bridge(WebKitUserContentManager* manager, BridgeHost* host);

// The bridge script with this launch's key in place.
std::string bridge_script_with_key(const std::string& key);

}  // namespace zuvavir::desktop
