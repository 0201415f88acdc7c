#include "shell/gtk/web_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/content_security.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/ipc_bridge.hpp"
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
  bool renewing_page = false;  // the web process is being ended on purpose

  // Live for the rest of the process once built.
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
};

namespace {

// The page's own background (its --bg0), shown until the page first paints.
constexpr const char* theme_background = "#0d0f14";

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
  const bool renewed = parts->renewing_page && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  parts->renewing_page = false;
  if (!renewed) {
    std::fprintf(stderr, "web view process ended (%s); reloading the page\n", termination_text(reason));
    std::fflush(stderr);
  }
  webkit_web_view_load_uri(view, parts->start_uri.c_str());
}

void renew_page(ShellBuilder::Parts& parts) {
  if (parts.renewing_page) return;
  parts.renewing_page = true;
  webkit_web_view_terminate_web_process(parts.view);
}

void paint_theme_background(GtkWidget* window, WebKitWebView* view) {
  const std::string rule = std::string("window { background-color: ") + theme_background + "; }";
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GdkRGBA colour;
  gdk_rgba_parse(&colour, theme_background);
  webkit_web_view_set_background_color(view, &colour);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* parts = static_cast<ShellBuilder::Parts*>(data);
  if (parts->window != nullptr) gtk_widget_destroy(parts->window);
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

  p.web_context = webkit_web_context_new();
  register_asset_scheme(p.web_context, &p.scheme_source);
  if (p.options.automation) {
    webkit_web_context_set_automation_allowed(p.web_context, TRUE);
    g_signal_connect(p.web_context, "automation-started", G_CALLBACK(on_automation_started), &p);
  }

  p.content = webkit_user_content_manager_new();
  p.bridge.states = &p.states;
  p.bridge.handler = &p.handler;
  p.bridge.renew_page = [&p] { renew_page(p); };
  install_ipc_bridge(p.content, &p.bridge);

  p.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", p.web_context,
                                        "user-content-manager", p.content, "is-controlled-by-automation",
                                        p.options.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(p.view);
  g_signal_connect(p.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(p.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(p.view, "close", G_CALLBACK(on_view_close), &p);
  g_signal_connect(p.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &p);
  gtk_drag_dest_unset(GTK_WIDGET(p.view));  // a dropped file never replaces the page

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
  paint_theme_background(p.window, p.view);
  gtk_container_add(GTK_CONTAINER(p.window), GTK_WIDGET(p.view));
  g_signal_connect(p.window, "destroy", G_CALLBACK(on_window_destroy), &p);

  return RunningShell(std::move(parts_));
}

RunningShell::RunningShell(std::unique_ptr<ShellBuilder::Parts> parts) : parts_(std::move(parts)) {}
RunningShell::RunningShell(RunningShell&&) noexcept = default;
RunningShell::~RunningShell() = default;

void RunningShell::run() && {
  ShellBuilder::Parts& p = *parts_;
  webkit_web_view_load_uri(p.view, p.start_uri.c_str());
  gtk_widget_show_all(p.window);
  gtk_main();
  // Pool threads may still be blocked in a server call: leave without joining them.
  exit_immediately(0);
}

}  // namespace zuvavir::desktop
