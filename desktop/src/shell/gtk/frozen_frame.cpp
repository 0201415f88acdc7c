/*
 * Covers a widget with a still picture of itself for as long as the object lives, then removes the
 * picture and wipes its pixels.
 */
#include "shell/gtk/frozen_frame.hpp"

#include <sodium.h>

#include <cstddef>

namespace zuvavir::desktop {

namespace {

gboolean draw_still(GtkWidget*, cairo_t* cr, gpointer data) {
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(data), 0, 0);
  cairo_paint(cr);
  // TRUE tells GTK that drawing is done, so no further handler runs.
  return TRUE;
}

}  // namespace

FrozenFrame::FrozenFrame(GtkOverlay* overlay, GtkWidget* view) {
  const int scale = gtk_widget_get_scale_factor(view);
  const int width = gtk_widget_get_allocated_width(view);
  const int height = gtk_widget_get_allocated_height(view);
  // Sized in device pixels: a view of 800 by 600 at scale 2 gets 1600 by 1200. The device scale
  // set next lets drawing keep using widget units.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width * scale, height * scale);
  cairo_surface_set_device_scale(surface_, scale, scale);
  // The view paints from the frame it holds, not from the page, which may
  // already be drawing what comes next.
  cairo_t* cr = cairo_create(surface_);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);

  still_ = gtk_drawing_area_new();
  g_signal_connect(still_, "draw", G_CALLBACK(draw_still), surface_);
  gtk_overlay_add_overlay(overlay, still_);
  gtk_widget_show(still_);
}

FrozenFrame::~FrozenFrame() {
  // Goes first, because its draw handler uses the surface without holding a reference.
  gtk_widget_destroy(still_);
  cairo_surface_flush(surface_);
  if (unsigned char* pixels = cairo_image_surface_get_data(surface_)) {
    // Stride times height covers the padding of each row too.
    sodium_memzero(pixels,
                   static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)) *
                       static_cast<std::size_t>(cairo_image_surface_get_height(surface_)));
  }
  cairo_surface_destroy(surface_);
}

}  // namespace zuvavir::desktop
