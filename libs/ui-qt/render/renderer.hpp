#pragma once

// Paints a display list with QPainter: quads with per-corner radii and per-side borders, blurred
// shadows (cached per size, radii, blur and colour), images (converted once to premultiplied
// pixels and cached by id), tinted icons, rounded clips and text runs with their decorations.

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "ui-qt/icons/icon_cache.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui/display_list.hpp"
#include "ui/window.hpp"

namespace marvek::ui_qt {

class Renderer {
 public:
  // Cached entries unused for this many frames are dropped.
  static constexpr std::uint64_t kMaxAgeFrames = 120;

  Renderer(QtTextSystem& text, IconCache& icons) : text_(&text), icons_(&icons) {}

  // Paints `list` onto `painter`, whose device already carries the device pixel ratio;
  // `device_scale` is that ratio (icons and shadows are rasterised at device pixels). The
  // background is left as it is.
  void paint(QPainter& painter, const ui::DisplayList& list, float device_scale);
  // Ages the caches once a frame has been presented.
  void end_frame();

  std::size_t cached_images() const { return images_.size(); }
  std::size_t cached_shadows() const { return shadows_.size(); }

 private:
  struct CachedImage {
    QImage image;
    std::uint64_t used;
  };

  void quad(QPainter& p, const ui::QuadPrim& q);
  void shadow(QPainter& p, const ui::ShadowPrim& s, float device_scale);
  void image(QPainter& p, const ui::ImagePrim& im);
  void icon(QPainter& p, const ui::IconPrim& ic, float scale);
  void text(QPainter& p, const ui::TextRunPrim& t);
  void push_clip(QPainter& p, const ui::PushClipPrim& c);

  QtTextSystem* text_;
  IconCache* icons_;
  std::unordered_map<std::uint64_t, CachedImage> images_;
  std::unordered_map<std::string, CachedImage> shadows_;
  std::uint64_t frame_ = 0;
};

// The window's last frame painted into a new image of its size times `device_scale`, on
// `background` (drawing a frame first when the window asks for one).
QImage render_to_image(ui::Window& window, Renderer& renderer, float device_scale = 1,
                       QColor background = Qt::white);
QImage render_display_list(const ui::DisplayList& list, Renderer& renderer, float device_scale = 1,
                           QColor background = Qt::white);

Result<void, QtError> write_png(const QImage& image, const std::string& path);
std::vector<std::uint8_t> encode_png(const QImage& image);

}  // namespace marvek::ui_qt
