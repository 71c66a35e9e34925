/*
 * Renders SVG bytes with Qt into a square, tightly packed BGRA pixel buffer, and offers the
 * bundled application icon through the same path. A size that isn't positive or an SVG that
 * doesn't parse comes back as an error text.
 */
#include "view/app_icon.hpp"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstring>

#include "assets/assets.hpp"

namespace marvek::desktop::view {

Result<RenderedImage, std::string> render_svg(std::span<const unsigned char> svg, int edge) {
  if (edge <= 0) return fail(std::string("the icon size must be positive"));
  QSvgRenderer renderer(
      QByteArray(reinterpret_cast<const char*>(svg.data()), static_cast<qsizetype>(svg.size())));
  if (!renderer.isValid()) return fail(std::string("the application icon is not a valid SVG"));
  // The painter blends in premultiplied form; the later conversion turns the pixels into straight
  // alpha.
  QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is converted and replaced.
    QPainter painter(&image);
    renderer.render(&painter);
  }
  // ARGB32 keeps each pixel as one 32-bit value, so its bytes are B, G, R, A here.
  image = image.convertToFormat(QImage::Format_ARGB32);
  RenderedImage out;
  out.width = static_cast<std::uint32_t>(edge);
  out.height = static_cast<std::uint32_t>(edge);
  // Four bytes a pixel with no gap between rows: an edge of 2 gives 8 bytes a row, 16 in all.
  out.bgra.resize(static_cast<std::size_t>(edge) * static_cast<std::size_t>(edge) * 4);
  for (int y = 0; y < edge; ++y) {
    std::memcpy(out.bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(edge) * 4,
                image.constScanLine(y), static_cast<std::size_t>(edge) * 4);
  }
  return out;
}

Result<RenderedImage, std::string> app_icon_image(int edge) {
  return render_svg(assets::app_icon_svg(), edge);
}

}  // namespace marvek::desktop::view
