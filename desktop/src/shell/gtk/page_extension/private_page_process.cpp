// Loaded by the web engine into each of the console's web processes before
// any page: the process becomes non-dumpable, so no other process of the user
// may read what the page holds (what the administrator types, the answers of
// the vault) or trace it. Only then does it tell each page's view, which
// serves the page nothing until it has heard so from the view's process.

#include <sys/prctl.h>

#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/page_extension/page_process_message.hpp"

namespace {

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(zuvavir::desktop::private_page_process_message, nullptr), nullptr, nullptr,
      nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
