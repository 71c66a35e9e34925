#pragma once

// The engine's plain SVG pages drawn straight onto cairo. Such a page is nested groups with
// matrix transforms, glyph symbols drawn through `use`, and filled or stroked paths; read into a
// list of paths it is drawn as librsvg draws it, pixel for pixel, without librsvg's per-document
// cost (its parser, tree and cascade), which dominated a formula's rendering. Anything outside
// that form is refused, and the caller hands the page to librsvg.

#include <cairo.h>

#include <optional>
#include <string_view>
#include <vector>

namespace marvek::math::render {

struct PlainPath {
  enum class Op : unsigned char { Move, Line, Curve, Close };
  std::vector<Op> ops;
  std::vector<double> points;  // absolute user coordinates: 2 per Move/Line, 6 per Curve
  // From the outermost group's to the path's own: each applies to the user space its
  // predecessor leaves.
  std::vector<cairo_matrix_t> transforms;
  bool fill = false;
  bool even_odd = false;
  bool stroke = false;
  double line_width = 1;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  double miter_limit = 4;
};

struct PlainPage {
  double view_x = 0, view_y = 0, view_width = 0, view_height = 0;  // the viewBox
  std::vector<PlainPath> paths;                                    // in painting order
};

// The page, or none when it holds anything but the plain form.
std::optional<PlainPage> read_plain_svg(std::string_view svg);

// Draws the page into `cr` with its viewBox fitted to a viewport at the origin, as librsvg's
// document rendering does (aspect ratio kept, centred).
void paint_plain_svg(const PlainPage& page, cairo_t* cr, double viewport_width,
                     double viewport_height);

// An engine page drawn into a viewport of `width` × `height` at the origin: the plain form
// directly, anything else through librsvg. False when librsvg cannot read the page.
bool draw_svg(std::string_view svg, cairo_t* cr, double width, double height);
bool draw_svg_with_librsvg(std::string_view svg, cairo_t* cr, double width, double height);

}  // namespace marvek::math::render
