/*
 * Paints the icon with cairo on a square ARGB image surface and copies it into a GdkPixbuf. It
 * fills a gradient rounded square, then moves the origin to the centre and draws in white: a
 * stroked near-full circle, a triangular arrowhead and a puzzle piece. The helpers only build
 * paths, and the caller fills them.
 */
#include "shell/window_icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

namespace zyq::shell {

namespace {

void rounded_square(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  // One quarter arc per corner, starting at the top right and going clockwise with y growing
  // downward; cairo joins the arcs with the straight edges.
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A puzzle piece of side `s` centred on the origin: knobs on the top and
// right edges.
void puzzle_piece(cairo_t* cr, double s) {
  const double h = s / 2;
  const double knob = s * 0.17;
  cairo_move_to(cr, -h, -h);
  cairo_line_to(cr, -knob, -h);
  // The knob's centre sits 0.6·knob above the top edge, so this 1.4π arc bulges upward; for s =
  // 30, knob is 5.1 and the centre lies at y = -18.06.
  cairo_arc(cr, 0, -h - knob * 0.6, knob, M_PI * 0.8, M_PI * 2.2);
  cairo_line_to(cr, h, -h);
  cairo_line_to(cr, h, -knob);
  cairo_arc(cr, h + knob * 0.6, 0, knob, M_PI * 1.3, M_PI * 2.7);
  cairo_line_to(cr, h, h);
  cairo_line_to(cr, -h, h);
  cairo_close_path(cr);
}

}  // namespace

GdkPixbuf* draw_window_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;

  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.33, 0.45, 0.98);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.52, 0.30, 0.90);
  rounded_square(cr, s, s * 0.18);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_translate(cr, s / 2, s / 2);

  // The open arrow: most of a circle turning clockwise, its head at the
  // upper right where the gap begins.
  const double radius = s * 0.34;
  const double head_angle = -M_PI * 0.25;
  cairo_set_line_width(cr, s * 0.06);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The arc spans 1.64π. It starts 0.3π past the head and stops 0.06π short of it, so the
  // arrowhead covers the line's end and the gap follows the head.
  cairo_arc(cr, 0, 0, radius, head_angle + M_PI * 0.3, head_angle + 2 * M_PI - M_PI * 0.06);
  cairo_stroke(cr);
  const double px = radius * std::cos(head_angle);
  const double py = radius * std::sin(head_angle);
  const double tx = -std::sin(head_angle), ty = std::cos(head_angle);  // clockwise tangent
  const double nx = std::cos(head_angle), ny = std::sin(head_angle);   // outward normal
  const double head = s * 0.1;
  // The tip lies one head length along the tangent; the back corners sit 0.4 head behind and 0.9
  // head to either side.
  cairo_move_to(cr, px + tx * head, py + ty * head);
  cairo_line_to(cr, px - tx * head * 0.4 + nx * head * 0.9, py - ty * head * 0.4 + ny * head * 0.9);
  cairo_line_to(cr, px - tx * head * 0.4 - nx * head * 0.9, py - ty * head * 0.4 - ny * head * 0.9);
  cairo_close_path(cr);
  cairo_fill(cr);

  puzzle_piece(cr, s * 0.30);
  cairo_fill(cr);

  cairo_destroy(cr);
  // The pixels are copied out, so the surface can be destroyed right after.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace zyq::shell
