#include "shell/gtk/session_entry.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/gtk/gobject_ptr.hpp"

namespace zuvavir::desktop {

namespace {

// The old page answers at once unless its process is stuck; on a loaded
// machine half a second ran out and the next sign-in lost its tab. A page
// that keeps its main thread busy cannot answer at all, and its process (the
// session's secrets in its heap) goes only once the read is over: so the
// bound stays well under the few seconds a sign-out may take. The window
// keeps its last frame while it waits.
constexpr guint read_bound_ms = 2000;
// The shell's own scripts run apart from the page's globals; storage is the page's.
constexpr const char* shell_world = "zuvavir-shell";

// Shared by the script's answer and the bound; whichever comes first settles.
struct PendingRead {
  std::function<void(std::optional<std::string>)> done;
  guint bound = 0;

  void settle(std::optional<std::string> value) {
    if (!done) return;
    if (bound != 0) g_source_remove(bound);
    bound = 0;
    auto finish = std::move(done);
    done = nullptr;
    finish(std::move(value));
  }
};

using SharedRead = std::shared_ptr<PendingRead>;

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SharedRead> read(static_cast<SharedRead*>(data));
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
  g_clear_error(&error);
  std::optional<std::string> text;
  if (value && jsc_value_is_string(value.get())) {
    GCharPtr chars(jsc_value_to_string(value.get()));
    if (chars && is_plain_entry_text(chars.get())) text = chars.get();
  }
  (*read)->settle(std::move(text));
}

gboolean on_read_bound(gpointer data) {
  auto& read = *static_cast<SharedRead*>(data);
  read->bound = 0;
  read->settle(std::nullopt);
  return G_SOURCE_REMOVE;
}

void free_shared_read(gpointer data) { delete static_cast<SharedRead*>(data); }

}  // namespace

bool is_plain_entry_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

void read_session_entry(WebKitWebView* view, const std::string& key,
                        std::function<void(std::optional<std::string>)> done) {
  auto read = std::make_shared<PendingRead>();
  read->done = std::move(done);
  if (!is_plain_entry_text(key)) {
    read->settle(std::nullopt);
    return;
  }
  read->bound = g_timeout_add_full(G_PRIORITY_DEFAULT, read_bound_ms, on_read_bound, new SharedRead(read),
                                   free_shared_read);
  const std::string script = "sessionStorage.getItem(" + nlohmann::json(key).dump() + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, shell_world, nullptr, nullptr, on_read,
                                      new SharedRead(read));
}

std::string session_entry_script(std::string_view key, std::string_view value) {
  const std::string k = nlohmann::json(std::string(key)).dump();
  const std::string v = nlohmann::json(std::string(value)).dump();
  return "(() => { try { if (sessionStorage.getItem(" + k + ") === null) sessionStorage.setItem(" + k + ", " + v +
         "); } catch { /* storage refused: the page opens on its default */ } })();";
}

}  // namespace zuvavir::desktop
