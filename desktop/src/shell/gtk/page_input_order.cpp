#include "shell/gtk/page_input_order.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "shell/input_sequencer.hpp"

namespace zuvavir::desktop {

namespace {

struct GdkEventFree {
  void operator()(GdkEvent* event) const noexcept {
    if (event != nullptr) gdk_event_free(event);
  }
};

using HeldEvent = std::unique_ptr<GdkEvent, GdkEventFree>;

// How long a press waits on a page that reports no progress before the
// page is asked whether it is still busy.
constexpr guint quiet_check_ms = 500;

bool is_input(GdkEventType type) {
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
      return true;
    default:
      return false;
  }
}

bool is_press(GdkEventType type) { return type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN; }

bool is_key(GdkEventType type) { return type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE; }

void pass_to_gtk(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

}  // namespace

struct PageInputOrder::State {
  // Once the window is destroyed, nothing is this window's input.
  explicit State(GtkWidget* toplevel)
      : window(toplevel), sequencer([this](HeldEvent& event) { return deliver(event.get()); }) {
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }

  ~State() {
    if (window != nullptr) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    if (quiet_timer != 0) g_source_remove(quiet_timer);
  }

  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Whether the event goes to the page as a key event: the engine hands the
  // page every key its focused view is given.
  bool deliver(GdkEvent* event) {
    const bool to_page = is_key(event->type) && view != nullptr && window != nullptr &&
                         static_cast<void*>(gtk_window_get_focus(GTK_WINDOW(window))) == view &&
                         gtk_grab_get_current() == nullptr;
    gtk_main_do_event(event);
    return to_page;
  }

  // Input of this window; a popup (a select's list) has a toplevel of its own.
  bool is_for_window(const GdkEvent* event) const {
    if (window == nullptr) return false;
    GdkWindow* target = event->any.window;
    GdkWindow* own = gtk_widget_get_window(window);
    return target != nullptr && own != nullptr && gdk_window_get_toplevel(target) == own;
  }

  // While something is held and the page reports no progress, it is asked
  // (by a script run in it) whether it is still busy. The answer comes on the
  // connection that brings its counts and the engine's acknowledgements of
  // key events, after them: so if the count has not moved by the answer,
  // no key is on its way, and a key the page never got (one typed while its
  // document was being replaced, say) must not hold the pointer for good. A
  // page that is busy simply answers late, and the press waits for it.
  void watch_progress() {
    ++progress;
    if (quiet_timer != 0) g_source_remove(quiet_timer);
    quiet_timer = sequencer.holding() && !asking ? g_timeout_add(quiet_check_ms, on_quiet, this) : 0;
  }

  static gboolean on_quiet(gpointer data) {
    auto* state = static_cast<State*>(data);
    state->quiet_timer = 0;
    if (state->view == nullptr || !state->sequencer.holding()) return G_SOURCE_REMOVE;
    state->asking = true;
    state->asked_at = state->progress;
    webkit_web_view_evaluate_javascript(state->view, "0", -1, nullptr, nullptr, nullptr, on_answer, state);
    return G_SOURCE_REMOVE;
  }

  static void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<State*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    state->asking = false;
    // Another view, or progress since the question: the wait goes on as it was.
    if (static_cast<void*>(view) == state->view && state->progress == state->asked_at) {
      state->sequencer.stop_waiting();
    }
    state->watch_progress();
  }

  static void on_event(GdkEvent* event, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!is_input(event->type) || !state->is_for_window(event)) {
      gtk_main_do_event(event);
      return;
    }
    try {
      const bool was_holding = state->sequencer.holding();
      state->sequencer.arrive(is_press(event->type) ? InputKind::press : InputKind::other,
                              HeldEvent(gdk_event_copy(event)));
      if (state->sequencer.holding() != was_holding) state->watch_progress();
    } catch (...) {
      // Out of memory: the event goes on unordered; nothing may unwind into GDK.
      gtk_main_do_event(event);
    }
  }

  GtkWidget* window;
  WebKitWebView* view = nullptr;
  InputSequencer<HeldEvent> sequencer;
  std::uint64_t progress = 0;  // counts progress: keys seen, a new document, a new view
  guint quiet_timer = 0;
  bool asking = false;
  std::uint64_t asked_at = 0;
};

PageInputOrder::PageInputOrder(GtkWidget* window) : state_(std::make_unique<State>(window)) {
  gdk_event_handler_set(State::on_event, state_.get(), nullptr);
}

PageInputOrder::~PageInputOrder() {
  gdk_event_handler_set(pass_to_gtk, nullptr, nullptr);
}

void PageInputOrder::follow(WebKitWebView* view) {
  state_->view = view;
  state_->sequencer.restart();
  state_->watch_progress();
}

void PageInputOrder::on_page_count(WebKitUserContentManager* manager, std::string_view message,
                                   std::string_view launch_key) {
  State& s = *state_;
  if (s.view == nullptr || webkit_web_view_get_user_content_manager(s.view) != manager) return;
  const auto space = message.find(' ');
  if (space == std::string_view::npos || message.substr(0, space) != launch_key) return;
  const std::string_view digits = message.substr(space + 1);
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return;
  if (count == 0) {  // a document has started
    s.sequencer.restart();
    s.watch_progress();
  } else if (s.sequencer.page_saw_keys(count)) {
    s.watch_progress();
  }
}

}  // namespace zuvavir::desktop
