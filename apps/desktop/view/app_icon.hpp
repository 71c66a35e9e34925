#pragma once

// The built-in application icon rendered to pixels.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace marvek::desktop::view {

struct RenderedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // 4 bytes a pixel, blue-green-red-alpha, not premultiplied
};

// The SVG document rendered into a square of `edge` pixels; an error text when it does not
// parse or the edge is not positive.
Result<RenderedImage, std::string> render_svg(std::span<const unsigned char> svg, int edge);

// The application icon at `edge` pixels (needs the Qt application).
Result<RenderedImage, std::string> app_icon_image(int edge);

}  // namespace marvek::desktop::view
