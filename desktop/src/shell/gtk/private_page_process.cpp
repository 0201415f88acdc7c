#include "shell/gtk/private_page_process.hpp"

#include <cstring>

#include "shell/gtk/page_extension/page_process_message.hpp"
#include "shell/private_folder.hpp"

namespace zuvavir::desktop {

namespace {

// The extension's folder beside the program, and its file in it.
constexpr const char* extension_folder = "zuvavir-admin-page";
constexpr const char* extension_file = "libzuvavir-admin-page.so";

constexpr const char* private_mark = "zuvavir-private-page-process";

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), private_page_process_message) != 0) return FALSE;
  g_object_set_data(G_OBJECT(view), private_mark, GINT_TO_POINTER(1));
  return TRUE;
}

}  // namespace

std::expected<void, std::string> load_page_extension(WebKitWebContext* context) {
  auto folder = private_folder_beside_program(extension_folder, extension_file);
  if (!folder) {
    return std::unexpected("the web process extension cannot be loaded (" + folder.error() +
                           "), so other processes of the user could read the page's memory");
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  return {};
}

void watch_page_process(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

void forget_page_process(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), private_mark, nullptr); }

bool page_process_is_private(WebKitWebView* view) {
  return g_object_get_data(G_OBJECT(view), private_mark) != nullptr;
}

}  // namespace zuvavir::desktop
