#pragma once

// SVG icons from an asset source, rasterised per pixel size and tinted with one colour: the
// alpha of the drawing is kept and its colour replaced (SourceIn). Both the plain raster and each
// tint are cached, so an icon drawn every frame is rendered once.

#include <QImage>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "ui-qt/app/qt_error.hpp"
#include "ui/color.hpp"

namespace marvek::ui_qt {

// The bytes of a named asset ("icons/close.svg"), or nothing when there is none.
using AssetSource = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)>;

// Icons are looked up as "icons/<name>.svg".
class IconCache {
 public:
  explicit IconCache(AssetSource assets) : assets_(std::move(assets)) {}

  // The icon at `width` × `height` device pixels, tinted. An icon that is missing or does not
  // parse is an error once and stays one (it is not looked up again).
  Result<const QImage*, QtError> get(std::string_view name, int width, int height, ui::Rgba8 color);
  std::size_t rasters() const { return plain_.size(); }

 private:
  Result<const QImage*, QtError> plain(std::string_view name, int width, int height);

  AssetSource assets_;
  std::unordered_map<std::string, std::vector<std::uint8_t>> sources_;
  std::unordered_map<std::string, QtError> failed_;
  std::unordered_map<std::string, QImage> plain_;
  std::unordered_map<std::string, QImage> tinted_;
  std::string key_;
};

}  // namespace marvek::ui_qt
