// Reads arbitrary bytes as an engine page; a page read in the plain form is also painted onto a
// small alpha surface, and refusing is the only other answer.
#include <cairo.h>

#include <cstdint>
#include <string_view>

#include "math/render/plain_svg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view svg(reinterpret_cast<const char*>(data), size);
  const auto page = marvek::math::render::read_plain_svg(svg);
  if (!page) return 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 16, 16);
  cairo_t* cr = cairo_create(surface);
  marvek::math::render::paint_plain_svg(*page, cr, 16, 16);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}
