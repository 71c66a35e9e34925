/*
 * Turns SVG bytes into images in two steps: a plain raster per name and size, then a recoloured
 * copy per tint. get() calls plain() first and extends the key it leaves in key_, so that order
 * matters. Sources and failures are kept by name alone, so a new size reuses the bytes and a
 * failed name fails at each size not yet rastered. Returned pointers refer to map entries, which
 * stay in place as the maps grow.
 */
#include "ui-qt/icons/icon_cache.hpp"

#include <fmt/format.h>

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>

namespace marvek::ui_qt {

Result<const QImage*, QtError> IconCache::plain(std::string_view name, int width, int height) {
  key_ = fmt::format("{}\x1f{}x{}", name, width, height);
  if (auto it = plain_.find(key_); it != plain_.end()) return &it->second;
  const std::string id(name);
  if (auto f = failed_.find(id); f != failed_.end()) return fail(f->second);

  auto src = sources_.find(id);
  if (src == sources_.end()) {
    auto bytes = assets_ ? assets_(fmt::format("icons/{}.svg", name)) : std::nullopt;
    if (!bytes) {
      failed_.emplace(id, QtError::icon_missing(name));
      return fail(QtError::icon_missing(name));
    }
    src = sources_.emplace(id, std::move(*bytes)).first;
  }
  QSvgRenderer svg(QByteArray(reinterpret_cast<const char*>(src->second.data()),
                              static_cast<qsizetype>(src->second.size())));
  if (!svg.isValid()) {
    failed_.emplace(id, QtError::icon_invalid(name));
    return fail(QtError::icon_invalid(name));
  }
  // A zero or negative size still gives an image of at least one pixel, while the key keeps the
  // size that was asked for.
  QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    svg.setAspectRatioMode(Qt::KeepAspectRatio);
    svg.render(&p, QRectF(0, 0, image.width(), image.height()));
  }
  return &plain_.emplace(key_, std::move(image)).first->second;
}

Result<const QImage*, QtError> IconCache::get(std::string_view name, int width, int height,
                                              ui::Rgba8 color) {
  const QImage* base = MARVEK_TRY(plain(name, width, height));
  key_.push_back('\x1f');
  key_.append(fmt::format("{:02x}{:02x}{:02x}{:02x}", color.r, color.g, color.b, color.a));
  if (auto it = tinted_.find(key_); it != tinted_.end()) return &it->second;
  QImage tinted = base->copy();
  {
    QPainter p(&tinted);
    // SourceIn scales the tint by the alpha already there: an edge pixel of alpha 128 under a tint
    // of alpha 128 ends near 64.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), QColor(color.r, color.g, color.b, color.a));
  }
  return &tinted_.emplace(key_, std::move(tinted)).first->second;
}

}  // namespace marvek::ui_qt
