/*
 * Draws the window icon from geometry as rows of four-byte RGBA pixels. For each sample point the
 * shape tests choose a colour, the check mark over the shield over the backdrop, and the samples
 * of a pixel are then averaged. The shapes use fixed coordinates from 0.5 to 31.5 and do not scale
 * with window_icon_side.
 */
#include <algorithm>
#include <cmath>

#include "app/app_context.hpp"

namespace zuvavir::desktop {

namespace {

struct Colour {
  double r, g, b;
};

constexpr Colour backdrop{13, 15, 20};
constexpr Colour amber{245, 166, 35};
constexpr Colour check{20, 22, 28};

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // Clamping t makes points past either end measure to that end point. The ends must differ, or
  // this divides zero by zero.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool inside_rounded_square(double x, double y) {
  constexpr double radius = 7.0, lo = 0.5, hi = 31.5;
  // The nearest point of the inner square from 7.5 to 24.5; in a corner it is the centre of the
  // rounding circle. For (1, 1) the distance is about 9.19, over 7, so the point is outside.
  const double cx = std::clamp(x, lo + radius, hi - radius);
  const double cy = std::clamp(y, lo + radius, hi - radius);
  return x >= lo && x <= hi && y >= lo && y <= hi && std::hypot(x - cx, y - cy) <= radius;
}

// Flat top, straight sides to the middle, then curving to a point.
bool inside_shield(double x, double y) {
  constexpr double top = 5.5, shoulder = 15.0, tip = 27.5, half = 10.0;
  if (y < top || y > tip) return false;
  double half_width = half;
  if (y > shoulder) {
    const double t = (y - shoulder) / (tip - shoulder);
    // A quarter ellipse: the half width is 10 at the shoulder, about 8.66 halfway down and 0 at
    // the tip.
    half_width = half * std::sqrt(std::max(0.0, 1.0 - t * t));
  }
  return std::abs(x - 16.0) <= half_width;
}

bool on_check_mark(double x, double y) {
  constexpr double thickness = 1.6;
  return distance_to_segment(x, y, 11.0, 16.0, 14.5, 19.5) <= thickness ||
         distance_to_segment(x, y, 14.5, 19.5, 21.0, 12.5) <= thickness;
}

}  // namespace

WindowIcon make_default_window_icon() {
  WindowIcon pixels{};
  constexpr int samples = 4;  // per axis, for smooth edges
  for (int py = 0; py < window_icon_side; ++py) {
    for (int px = 0; px < window_icon_side; ++px) {
      double r = 0, g = 0, b = 0, coverage = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double x = px + (sx + 0.5) / samples;
          const double y = py + (sy + 0.5) / samples;
          if (!inside_rounded_square(x, y)) continue;
          const Colour& c = inside_shield(x, y) ? (on_check_mark(x, y) ? check : amber) : backdrop;
          r += c.r;
          g += c.g;
          b += c.b;
          coverage += 1;
        }
      }
      std::uint8_t* out = &pixels[static_cast<std::size_t>((py * window_icon_side + px) * 4)];
      // Colour is averaged over the hits alone, so edge pixels keep their full colour and only
      // alpha fades. With no hit the bytes stay zero and no division by zero happens.
      if (coverage > 0) {
        out[0] = static_cast<std::uint8_t>(std::lround(r / coverage));
        out[1] = static_cast<std::uint8_t>(std::lround(g / coverage));
        out[2] = static_cast<std::uint8_t>(std::lround(b / coverage));
      }
      // 8 hits of 16 give 127.5, rounded to 128.
      out[3] = static_cast<std::uint8_t>(std::lround(255.0 * coverage / (samples * samples)));
    }
  }
  return pixels;
}

}  // namespace zuvavir::desktop
