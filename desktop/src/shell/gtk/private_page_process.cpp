#include "shell/gtk/private_page_process.hpp"

#include <fcntl.h>

#include <cstring>

#include "shell/gtk/page_extension/page_process_message.hpp"
#include "shell/private_folder.hpp"

namespace zuvavir::desktop {

namespace {

// The extension's folder beside the program, and its file in it.
constexpr const char* extension_folder = "zuvavir-admin-page";
constexpr const char* extension_file = "libzuvavir-admin-page.so";

constexpr const char* private_mark = "zuvavir-private-page-process";
constexpr const char* checked_folder_key = "zuvavir-page-extension-folder";

// Without it, other processes of the user could read the page's memory.
std::unexpected<std::string> cannot_load(const std::string& reason) {
  return std::unexpected("the web process extension cannot be loaded: " + reason);
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), private_page_process_message) != 0) return FALSE;
  g_object_set_data(G_OBJECT(view), private_mark, GINT_TO_POINTER(1));
  return TRUE;
}

}  // namespace

std::expected<void, std::string> load_page_extension(WebKitWebContext* context) {
  auto folder = private_folder_beside_program(extension_folder, extension_file);
  if (!folder) return cannot_load(folder.error());
  // The engine hands each web process the folder's path, which the process
  // opens itself, later: a path by name could by then lead elsewhere. The
  // engine's processes inherit every descriptor not marked close-on-exec
  // (measured with WebKitGTK 2.50), so each web process finds the checked
  // folder as its own descriptor of the same number: the descriptor is
  // inheritable only while a page loads (see load_in_page_process).
  const int descriptor = folder->descriptor.get();
  const std::string inherited = "/proc/self/fd/" + std::to_string(descriptor);
  webkit_web_context_set_web_extensions_directory(context, inherited.c_str());
  // Open as long as the context may start web processes.
  g_object_set_data_full(G_OBJECT(context), checked_folder_key, new CheckedFolder(std::move(*folder)),
                         [](gpointer held) { delete static_cast<CheckedFolder*>(held); });
  return {};
}

void load_in_page_process(WebKitWebView* view, const std::string& uri) {
  // The engine starts a view's web process within the load call, and its
  // network process with the context; one that has ended, it starts again
  // only when next needed, in the load call too (measured with WebKitGTK
  // 2.50). So the network process is needed first, with the folder still
  // close-on-exec: a name it looks up (/etc/hosts has it) starts it at once,
  // where a cookie lookup, say, does not.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_prefetch_dns(context, "localhost");
  const auto* folder = static_cast<const CheckedFolder*>(g_object_get_data(G_OBJECT(context), checked_folder_key));
  // Without it, the process loads no extension and its page is never served.
  const int descriptor = folder != nullptr ? folder->descriptor.get() : -1;
  if (descriptor >= 0) ::fcntl(descriptor, F_SETFD, 0);
  webkit_web_view_load_uri(view, uri.c_str());
  if (descriptor >= 0) ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

void watch_page_process(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

void forget_page_process(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), private_mark, nullptr); }

bool page_process_is_private(WebKitWebView* view) {
  return g_object_get_data(G_OBJECT(view), private_mark) != nullptr;
}

}  // namespace zuvavir::desktop
