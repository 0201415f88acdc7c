#pragma once
// The window's input reaches its page in the order it was typed and clicked:
// a pointer press waits until the page has seen every key event handed to it
// before the press (see InputSequencer). It sits in front of GTK's own event
// handler, so it sees what the display sends; events an automation session
// makes pass it by, and that session keeps its own order.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace zuvavir::desktop {

class PageInputOrder {
 public:
  // Until it is destroyed, every event of the display goes through it.
  explicit PageInputOrder(GtkWidget* window);
  ~PageInputOrder();
  PageInputOrder(const PageInputOrder&) = delete;
  PageInputOrder& operator=(const PageInputOrder&) = delete;

  // The view whose page the window's keys now go to; its page has seen none.
  void follow(WebKitWebView* view);

  // What the page of `manager`'s view says: a message of its key-count
  // channel, "<launch key> <key events seen since its document started>".
  void on_page_count(WebKitUserContentManager* manager, std::string_view message, std::string_view launch_key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zuvavir::desktop
