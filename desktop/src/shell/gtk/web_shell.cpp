#include "shell/gtk/web_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "app/content_security.hpp"
#include "shell/child_process.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/frozen_frame.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/ipc_bridge.hpp"
#include "shell/gtk/page_input_order.hpp"
#include "shell/gtk/private_page_process.hpp"
#include "shell/gtk/session_entry.hpp"
#include "shell/gtk/web_rendering.hpp"
#include "shell/immediate_exit.hpp"

namespace zuvavir::desktop {

struct ShellBuilder::Parts {
  LaunchOptions options;
  StateRegistry states;
  CommandHandler handler = [](StateRegistry&, std::string_view, const nlohmann::json&, Reply) { return false; };
  BridgeHost bridge;
  std::optional<AppContext> context;
  AssetSchemeSource scheme_source;
  std::string start_uri;
  std::string kept_session_key;  // carried into a renewed page; empty for none

  // Live for the rest of the process once built.
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* pages = nullptr;  // an overlay: the view, and the old page's last frame above it
  WebKitWebView* view = nullptr;
  // From the renewing call's answer until the fresh page has drawn its first
  // screen, the page it replaces is seen as it last was.
  std::unique_ptr<FrozenFrame> frozen;
  std::unique_ptr<PageInputOrder> input_order;
  bool renewing_page = false;
  guint shown_bound = 0;
};

namespace {

// The page's own background (its --bg0), shown until the page first paints.
constexpr const char* theme_background = "#0d0f14";

// The web engine's page process, and how long one whose view has closed has
// to end before it is ended outright: it ends within a quarter of a second
// unless its page keeps it busy.
constexpr std::string_view web_process_program = "WebKitWebProcess";
constexpr guint page_process_grace_ms = 300;

// A fresh page that has not said it is shown by then is shown all the same.
// Generous: on a loaded machine a fresh page has taken over ten seconds.
constexpr guint shown_bound_seconds = 30;

std::string make_invoke_key() {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(system_random_nonce()),
                static_cast<unsigned long long>(system_random_nonce()));
  return text;
}

// Only the app's own origin is ever shown; no new window opens.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

// The session lives in this process, so a fresh page lands back where the
// administrator was signed in.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* parts = static_cast<ShellBuilder::Parts*>(data);
  std::fprintf(stderr, "web view process ended (%s); reloading the page\n", termination_text(reason));
  std::fflush(stderr);
  forget_page_process(view);
  load_in_page_process(view, parts->start_uri);
}

void paint_window_background(GtkWidget* window) {
  const std::string rule = std::string("window { background-color: ") + theme_background + "; }";
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* parts = static_cast<ShellBuilder::Parts*>(data);
  if (parts->window != nullptr) gtk_widget_destroy(parts->window);
}

// A view of the app's page with everything a page of this window gets: the
// scheme and its policy (from the context), its own bridge under this
// launch's key, the theme's background before anything loads, and the
// automation flag. `kept_entry` is stored in its session storage first.
WebKitWebView* new_page_view(ShellBuilder::Parts& p, const std::optional<std::string>& kept_entry) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  install_ipc_bridge(content.get(), &p.bridge);
  if (kept_entry) {
    const std::string source = session_entry_script(p.kept_session_key, *kept_entry);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", p.web_context,
                                            "user-content-manager", content.get(), "is-controlled-by-automation",
                                            p.options.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &p);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &p);
  watch_page_process(view);
  gtk_drag_dest_unset(GTK_WIDGET(view));  // a dropped file never replaces the page
  GdkRGBA colour;
  gdk_rgba_parse(&colour, theme_background);
  webkit_web_view_set_background_color(view, &colour);
  return view;
}

gboolean on_page_processes_grace_over(gpointer data) {
  for (const ChildProcess& process : *static_cast<std::vector<ChildProcess>*>(data)) process.kill();
  return G_SOURCE_REMOVE;
}

void free_page_processes(gpointer data) { delete static_cast<std::vector<ChildProcess>*>(data); }

// The view's web process serves no other page, so it ends, heap and all,
// once the view is gone; one whose page keeps its main thread busy does so
// only when the engine aborts it many seconds later, so `processes` (what
// ran the view's pages) are ended outright after a short grace. Ending them
// through the engine instead would also end an automation session driving
// the window.
void end_page_view(ShellBuilder::Parts& p, WebKitWebView* view, std::vector<ChildProcess> processes) {
  g_signal_handlers_disconnect_by_data(view, &p);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  g_timeout_add_full(G_PRIORITY_DEFAULT, page_process_grace_ms, on_page_processes_grace_over,
                     new std::vector<ChildProcess>(std::move(processes)), free_page_processes);
}

void show_fresh_page(ShellBuilder::Parts& p) {
  if (!p.renewing_page) return;
  if (p.shown_bound != 0) g_source_remove(p.shown_bound);
  p.shown_bound = 0;
  p.frozen.reset();
  p.renewing_page = false;
  gtk_widget_grab_focus(GTK_WIDGET(p.view));  // typing reaches the page only once it is seen
}

gboolean on_shown_bound(gpointer data) {
  auto& p = *static_cast<ShellBuilder::Parts*>(data);
  p.shown_bound = 0;
  show_fresh_page(p);
  return G_SOURCE_REMOVE;
}

void on_page_shown(ShellBuilder::Parts& p, WebKitUserContentManager* manager) {
  if (webkit_web_view_get_user_content_manager(p.view) == manager) show_fresh_page(p);
}

// The old page goes, its web process with it, and the fresh one loads in a
// view of its own beneath the old page's last frame.
void replace_page(ShellBuilder::Parts& p, const std::optional<std::string>& kept_entry) {
  WebKitWebView* outgoing = p.view;
  // Before the fresh view starts one of its own, every web process there is
  // ran the old page (or one before it that is still going).
  std::vector<ChildProcess> outgoing_processes = children_running(web_process_program);
  p.view = new_page_view(p, kept_entry);
  p.input_order->follow(p.view);
  gtk_overlay_add_overlay(GTK_OVERLAY(p.pages), GTK_WIDGET(p.view));
  // Shown (so its window exists) before it goes beneath the frozen frame: a
  // window made after the reordering would stack on top.
  gtk_widget_show(GTK_WIDGET(p.view));
  gtk_overlay_reorder_overlay(GTK_OVERLAY(p.pages), GTK_WIDGET(p.view), 0);
  end_page_view(p, outgoing, std::move(outgoing_processes));
  load_in_page_process(p.view, p.start_uri);
  p.shown_bound = g_timeout_add_seconds(shown_bound_seconds, on_shown_bound, &p);
}

// Runs right after the renewing call's answer went to the page, before the
// page has drawn anything of what it does next: the window keeps that frame
// until the fresh page has drawn its first screen.
void renew_page(ShellBuilder::Parts& p) {
  if (p.renewing_page) return;
  p.renewing_page = true;
  p.frozen = std::make_unique<FrozenFrame>(GTK_OVERLAY(p.pages), GTK_WIDGET(p.view));
  if (p.kept_session_key.empty()) {
    replace_page(p, std::nullopt);
    return;
  }
  read_session_entry(p.view, p.kept_session_key,
                     [&p](std::optional<std::string> value) { replace_page(p, value); });
}

void on_window_destroy(GtkWidget*, gpointer data) {
  static_cast<ShellBuilder::Parts*>(data)->window = nullptr;
  gtk_main_quit();
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellBuilder::Parts*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* parts = static_cast<ShellBuilder::Parts*>(data);
  const PackageDetails& package = parts->context->package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                      static_cast<guint64>(package.version.minor),
                                      static_cast<guint64>(package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), parts);
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.data(), icon.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, window_icon_side,
                                                window_icon_side, window_icon_side * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

ShellBuilder::ShellBuilder(LaunchOptions options) : parts_(std::make_unique<Parts>()) {
  parts_->options = options;
  parts_->bridge.key = make_invoke_key();
}

ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;
ShellBuilder::~ShellBuilder() = default;

StateRegistry& ShellBuilder::states() { return parts_->states; }

void ShellBuilder::set_command_handler(CommandHandler handler) { parts_->handler = std::move(handler); }

void ShellBuilder::renew_page_after(std::string command) { parts_->bridge.renews_page_after = std::move(command); }

void ShellBuilder::keep_session_entry(std::string key) { parts_->kept_session_key = std::move(key); }

std::expected<RunningShell, ShellError> ShellBuilder::build(AppContext context) && {
  if (context.settings.windows.size() != 1) {
    return std::unexpected(ShellError{"ShellError { expected one window, found " +
                                      std::to_string(context.settings.windows.size()) + " }"});
  }
  choose_web_rendering();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(ShellError{"ShellError { cannot open a display (DISPLAY or WAYLAND_DISPLAY) }"});
  }
  Parts& p = *parts_;
  p.context.emplace(std::move(context));
  const AppContext& ctx = *p.context;
  const WindowSettings& window_settings = ctx.settings.windows.front();
  g_set_prgname(ctx.package.package_name.c_str());
  g_set_application_name(ctx.settings.product_name.c_str());

  p.scheme_source = AssetSchemeSource{ctx.assets, ctx.settings.content_security_policy};
  p.start_uri = std::string(app_origin) + "/" + window_settings.content;

  // Ephemeral: the engine keeps nothing on disk (no cache, no HSTS store,
  // no storage salts), so the console's one file is all it writes.
  p.web_context = webkit_web_context_new_ephemeral();
  if (auto loaded = load_page_extension(p.web_context); !loaded) return std::unexpected(ShellError{loaded.error()});
  register_asset_scheme(p.web_context, &p.scheme_source);
  if (p.options.automation) {
    webkit_web_context_set_automation_allowed(p.web_context, TRUE);
    g_signal_connect(p.web_context, "automation-started", G_CALLBACK(on_automation_started), &p);
  }

  p.bridge.states = &p.states;
  p.bridge.handler = &p.handler;
  p.bridge.renew_page = [&p] { renew_page(p); };
  p.bridge.page_shown = [&p](WebKitUserContentManager* manager) { on_page_shown(p, manager); };
  p.bridge.page_key_count = [&p](WebKitUserContentManager* manager, std::string_view message) {
    if (p.input_order) p.input_order->on_page_count(manager, message, p.bridge.key);
  };
  p.view = new_page_view(p, std::nullopt);

  p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(p.window), window_settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(p.window), window_settings.inner_size.width,
                              window_settings.inner_size.height);
  GdkGeometry hints{};
  hints.min_width = window_settings.min_inner_size.width;
  hints.min_height = window_settings.min_inner_size.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(p.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GObjectPtr<GdkPixbuf> icon(icon_pixbuf(ctx.default_window_icon));
  gtk_window_set_icon(GTK_WINDOW(p.window), icon.get());
  paint_window_background(p.window);
  p.pages = gtk_overlay_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(p.pages), GTK_WIDGET(p.view));
  gtk_container_add(GTK_CONTAINER(p.window), p.pages);
  g_signal_connect(p.window, "destroy", G_CALLBACK(on_window_destroy), &p);
  p.input_order = std::make_unique<PageInputOrder>(p.window);
  p.input_order->follow(p.view);

  return RunningShell(std::move(parts_));
}

RunningShell::RunningShell(std::unique_ptr<ShellBuilder::Parts> parts) : parts_(std::move(parts)) {}
RunningShell::RunningShell(RunningShell&&) noexcept = default;
RunningShell::~RunningShell() = default;

void RunningShell::run() && {
  ShellBuilder::Parts& p = *parts_;
  load_in_page_process(p.view, p.start_uri);
  gtk_widget_show_all(p.window);
  gtk_widget_grab_focus(GTK_WIDGET(p.view));
  gtk_main();
  // Pool threads may still be blocked in a server call: leave without joining them.
  exit_immediately(0);
}

}  // namespace zuvavir::desktop
