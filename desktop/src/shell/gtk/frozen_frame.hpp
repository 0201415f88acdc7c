#pragma once
// The last frame a page drew, held on the window while that page is replaced:
// a still above every view of the overlay, so the page going and the one
// coming are never seen half drawn.

#include <gtk/gtk.h>

namespace zuvavir::desktop {

class FrozenFrame {
 public:
  // What `view` shows now, from the frame it last drew, put on top of `overlay`.
  FrozenFrame(GtkOverlay* overlay, GtkWidget* view);
  // Takes the still away; its pixels (a directory, an e-mail) are wiped.
  ~FrozenFrame();
  FrozenFrame(const FrozenFrame&) = delete;
  FrozenFrame& operator=(const FrozenFrame&) = delete;

 private:
  cairo_surface_t* surface_ = nullptr;
  GtkWidget* still_ = nullptr;
};

}  // namespace zuvavir::desktop
