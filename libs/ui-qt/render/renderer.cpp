#include "ui-qt/render/renderer.hpp"

#include <fmt/format.h>

#include <QBuffer>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/unicode.hpp"

namespace marvek::ui_qt {

namespace {

QColor qcolor(const ui::Hsla& c) {
  const ui::Rgba8 v = ui::to_rgba8(c);
  return QColor(v.r, v.g, v.b, v.a);
}

QRectF qrect(const ui::Bounds& b) {
  return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height);
}

bool any(const ui::Corners<float>& r) {
  return r.top_left > 0 || r.top_right > 0 || r.bottom_right > 0 || r.bottom_left > 0;
}

bool any(const ui::Edges<float>& e) {
  return e.top > 0 || e.right > 0 || e.bottom > 0 || e.left > 0;
}

// Radii scaled down together until adjacent ones fit their side, as CSS does.
ui::Corners<float> fit(ui::Corners<float> r, const QRectF& rect) {
  const auto w = static_cast<float>(rect.width());
  const auto h = static_cast<float>(rect.height());
  float f = 1;
  auto limit = [&](float sum, float side) {
    if (sum > side && sum > 0) f = std::min(f, side / sum);
  };
  limit(r.top_left + r.top_right, w);
  limit(r.bottom_left + r.bottom_right, w);
  limit(r.top_left + r.bottom_left, h);
  limit(r.top_right + r.bottom_right, h);
  r.top_left = std::max(0.0f, r.top_left * f);
  r.top_right = std::max(0.0f, r.top_right * f);
  r.bottom_right = std::max(0.0f, r.bottom_right * f);
  r.bottom_left = std::max(0.0f, r.bottom_left * f);
  return r;
}

// The outline with radii that already fit `rect`.
void add_fitted(QPainterPath& path, const QRectF& rect, const ui::Corners<float>& r) {
  if (!any(r)) {
    path.addRect(rect);
    return;
  }
  const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
  path.moveTo(l + r.top_left, t);
  path.lineTo(rt - r.top_right, t);
  if (r.top_right > 0)
    path.arcTo(QRectF(rt - 2 * r.top_right, t, 2 * r.top_right, 2 * r.top_right), 90, -90);
  path.lineTo(rt, b - r.bottom_right);
  if (r.bottom_right > 0) {
    path.arcTo(QRectF(rt - 2 * r.bottom_right, b - 2 * r.bottom_right, 2 * r.bottom_right,
                      2 * r.bottom_right),
               0, -90);
  }
  path.lineTo(l + r.bottom_left, b);
  if (r.bottom_left > 0)
    path.arcTo(QRectF(l, b - 2 * r.bottom_left, 2 * r.bottom_left, 2 * r.bottom_left), 270, -90);
  path.lineTo(l, t + r.top_left);
  if (r.top_left > 0) path.arcTo(QRectF(l, t, 2 * r.top_left, 2 * r.top_left), 180, -90);
  path.closeSubpath();
}

void add_rounded(QPainterPath& path, const QRectF& rect, ui::Corners<float> radii) {
  add_fitted(path, rect, any(radii) ? fit(radii, rect) : radii);
}

QPainterPath rounded(const QRectF& rect, const ui::Corners<float>& radii) {
  QPainterPath path;
  add_rounded(path, rect, radii);
  return path;
}

// Box widths whose three passes approximate a Gaussian of `sigma`.
std::array<int, 3> boxes_for(float sigma) {
  const float ideal = std::sqrt(12.0f * sigma * sigma / 3.0f + 1.0f);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const float m_ideal = (12.0f * sigma * sigma - 3.0f * static_cast<float>(lower * lower) -
                         12.0f * static_cast<float>(lower) - 9.0f) /
                        (-4.0f * static_cast<float>(lower) - 4.0f);
  const int m = static_cast<int>(std::lround(m_ideal));
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = (i < m ? lower : upper) / 2;
  return out;
}

// One box pass of radius `r` along rows (or columns when `vertical`), from `in` into `out`.
void box_pass(const std::vector<float>& in, std::vector<float>& out, std::size_t w, std::size_t h,
              int r, bool vertical) {
  const std::size_t lines = vertical ? w : h;
  const auto len = static_cast<std::ptrdiff_t>(vertical ? h : w);
  const float norm = 1.0f / static_cast<float>(2 * r + 1);
  for (std::size_t line = 0; line < lines; ++line) {
    auto at = [&](std::ptrdiff_t i) -> std::size_t {
      const auto u = static_cast<std::size_t>(i);
      return vertical ? u * w + line : line * w + u;
    };
    float sum = 0;
    for (std::ptrdiff_t i = -r; i <= r; ++i) {
      if (i >= 0 && i < len) sum += in[at(i)];
    }
    for (std::ptrdiff_t i = 0; i < len; ++i) {
      out[at(i)] = sum * norm;
      const std::ptrdiff_t add = i + r + 1, drop = i - r;
      if (add < len) sum += in[at(add)];
      if (drop >= 0) sum -= in[at(drop)];
    }
  }
}

// The shadow pictures together stay under this; the least recently drawn go first.
constexpr std::size_t kShadowBytes = 16u << 20;

// How far the blur of one pixel reaches along an axis: the three box passes' radii.
int blur_reach(float sigma) {
  if (sigma <= 0.5f) return 0;
  int reach = 0;
  for (int r : boxes_for(sigma)) reach += r;
  return reach;
}

// One axis of a shadow picture. Between the corners the box's edge is straight, and a pixel
// whose blur reaches only that straight part is the same all along it: a long box keeps a short
// picture whose two `middle` pixels stand for that stretch, so the picture costs what its
// blurred corners and edges do, whatever the box's length.
struct ShadowAxis {
  int length;      // of the box in the picture
  int middle = 0;  // picture pixel where the repeated pair starts (when `extra` > 0)
  int extra = 0;   // device pixels the box is longer than the picture's box
};

ShadowAxis shadow_axis(int length, float near_radius, float far_radius, int margin, int reach) {
  // The corners' arcs and their antialiased edge pixels end within these.
  const int near = static_cast<int>(std::ceil(near_radius)) + 1;
  const int far = static_cast<int>(std::ceil(far_radius)) + 1;
  const int shortest = near + far + 2 * reach + 2;
  if (length <= shortest) return {length};
  return {shortest, margin + near + reach, length - shortest};
}

// A picture span drawn over a span of the shadow, both in device pixels from the picture's start.
struct ShadowSpan {
  int from, to, at, until;
};

std::vector<ShadowSpan> shadow_spans(const ShadowAxis& a, int picture) {
  if (a.extra == 0) return {{0, picture, 0, picture}};
  const int m = a.middle;
  return {{0, m, 0, m},
          {m, m + 2, m, m + 2 + a.extra},
          {m + 2, picture, m + 2 + a.extra, picture + a.extra}};
}

// Drops the least recently drawn pictures but `added` while they hold more than the budget.
template <class Map>
void keep_shadows_within_budget(Map& shadows, typename Map::iterator added) {
  auto bytes = [](const auto& kv) {
    return static_cast<std::size_t>(kv.second.image.sizeInBytes()) + kv.first.size();
  };
  std::size_t total = 0;
  for (const auto& kv : shadows) total += bytes(kv);
  if (total <= kShadowBytes) return;
  std::vector<typename Map::iterator> by_age;
  for (auto i = shadows.begin(); i != shadows.end(); ++i) {
    if (i != added) by_age.push_back(i);
  }
  std::sort(by_age.begin(), by_age.end(),
            [](const auto& x, const auto& y) { return x->second.used < y->second.used; });
  for (auto i : by_age) {
    if (total <= kShadowBytes) break;
    total -= bytes(*i);
    shadows.erase(i);
  }
}

}  // namespace

void Renderer::paint(QPainter& painter, const ui::DisplayList& list, float device_scale) {
  painter.save();
  painter.scale(list.scale, list.scale);
  const float scale = device_scale * list.scale;
  int clips = 0;
  for (const ui::Primitive& prim : list.primitives) {
    switch (prim.index()) {
      case 0:
        quad(painter, std::get<ui::QuadPrim>(prim));
        break;
      case 1:
        shadow(painter, std::get<ui::ShadowPrim>(prim), scale);
        break;
      case 2:
        text(painter, std::get<ui::TextRunPrim>(prim));
        break;
      case 3:
        image(painter, std::get<ui::ImagePrim>(prim));
        break;
      case 4:
        icon(painter, std::get<ui::IconPrim>(prim), scale);
        break;
      case 5:
        push_clip(painter, std::get<ui::PushClipPrim>(prim));
        ++clips;
        break;
      case 6:
        // A pop without its push is ignored rather than undoing the caller's state.
        if (clips > 0) {
          painter.restore();
          --clips;
        }
        break;
      default:
        break;
    }
  }
  while (clips-- > 0) painter.restore();
  painter.restore();
}

void Renderer::end_frame() {
  ++frame_;
  if (frame_ % 16 != 0) return;
  auto old = [&](const auto& kv) { return frame_ - kv.second.used > kMaxAgeFrames; };
  std::erase_if(images_, old);
  std::erase_if(shadows_, old);
}

void Renderer::quad(QPainter& p, const ui::QuadPrim& q) {
  const QRectF r = qrect(q.bounds);
  const bool background = !q.background.transparent();
  const bool border = any(q.border_widths) && !q.border_color.transparent();
  if (!any(q.radii)) {
    if (background) p.fillRect(r, qcolor(q.background));
    if (border) {
      const QColor c = qcolor(q.border_color);
      const ui::Edges<float>& e = q.border_widths;
      const qreal mid = std::max<qreal>(0, r.height() - e.top - e.bottom);
      if (e.top > 0) p.fillRect(QRectF(r.left(), r.top(), r.width(), e.top), c);
      if (e.bottom > 0) p.fillRect(QRectF(r.left(), r.bottom() - e.bottom, r.width(), e.bottom), c);
      if (e.left > 0) p.fillRect(QRectF(r.left(), r.top() + e.top, e.left, mid), c);
      if (e.right > 0) p.fillRect(QRectF(r.right() - e.right, r.top() + e.top, e.right, mid), c);
    }
    return;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPainterPath outer = rounded(r, q.radii);
  if (background) p.fillPath(outer, qcolor(q.background));
  if (border) {
    const ui::Edges<float>& e = q.border_widths;
    const QRectF inner_rect = r.adjusted(e.left, e.top, -e.right, -e.bottom);
    QPainterPath ring = outer;
    if (inner_rect.width() > 0 && inner_rect.height() > 0) {
      const ui::Corners<float> f = fit(q.radii, r);
      const ui::Corners<float> inner{std::max(0.0f, f.top_left - std::max(e.left, e.top)),
                                     std::max(0.0f, f.top_right - std::max(e.right, e.top)),
                                     std::max(0.0f, f.bottom_right - std::max(e.right, e.bottom)),
                                     std::max(0.0f, f.bottom_left - std::max(e.left, e.bottom))};
      if (e.top > 0 && e.right > 0 && e.bottom > 0 && e.left > 0) {
        add_rounded(ring, inner_rect, inner);
        ring.setFillRule(Qt::OddEvenFill);
      } else {
        // A side without a border would share its edge with the outline, whose antialiased
        // pixels then show a hairline of the border colour: the cut-out reaches past it.
        constexpr qreal kPast = 1;
        const QRectF past = inner_rect.adjusted(e.left > 0 ? 0 : -kPast, e.top > 0 ? 0 : -kPast,
                                                e.right > 0 ? 0 : kPast, e.bottom > 0 ? 0 : kPast);
        QPainterPath hole;
        add_rounded(hole, past, inner);
        ring = outer.subtracted(hole);
      }
    }
    p.fillPath(ring, qcolor(q.border_color));
  }
  p.setRenderHint(QPainter::Antialiasing, false);
}

void Renderer::shadow(QPainter& p, const ui::ShadowPrim& s, float scale) {
  if (s.color.transparent() || s.bounds.empty()) return;
  const ui::Rgba8 c = ui::to_rgba8(s.color);
  const int w = std::max(1, static_cast<int>(std::lround(s.bounds.size.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(s.bounds.size.height * scale)));
  const float sigma = std::max(0.0f, s.blur) * scale / 2;
  const int margin = static_cast<int>(std::ceil(sigma * 3)) + 1;
  const int reach = blur_reach(sigma);
  // Radii fitted to the whole box, so that the shorter picture's box rounds its corners alike.
  const ui::Corners<float> rr = fit({s.radii.top_left * scale, s.radii.top_right * scale,
                                     s.radii.bottom_right * scale, s.radii.bottom_left * scale},
                                    QRectF(0, 0, w, h));
  const ShadowAxis across = shadow_axis(w, std::max(rr.top_left, rr.bottom_left),
                                        std::max(rr.top_right, rr.bottom_right), margin, reach);
  const ShadowAxis down = shadow_axis(h, std::max(rr.top_left, rr.top_right),
                                      std::max(rr.bottom_left, rr.bottom_right), margin, reach);
  const std::string key = fmt::format("{}x{} {} {} {} {} {} {:02x}{:02x}{:02x}{:02x}",
                                      across.length, down.length, rr.top_left, rr.top_right,
                                      rr.bottom_right, rr.bottom_left, sigma, c.r, c.g, c.b, c.a);
  auto it = shadows_.find(key);
  if (it == shadows_.end()) {
    const int iw = across.length + 2 * margin, ih = down.length + 2 * margin;
    const auto uw = static_cast<std::size_t>(iw), uh = static_cast<std::size_t>(ih);
    QImage mask(iw, ih, QImage::Format_Alpha8);
    QImage out(iw, ih, QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull() || out.isNull()) return;  // more than an image can hold
    mask.fill(0);
    {
      QPainter mp(&mask);
      mp.setRenderHint(QPainter::Antialiasing);
      QPainterPath box;
      add_fitted(box, QRectF(margin, margin, across.length, down.length), rr);
      mp.fillPath(box, Qt::black);
    }
    std::vector<float> a(uw * uh);
    for (std::size_t y = 0; y < uh; ++y) {
      const uchar* row = mask.constScanLine(static_cast<int>(y));
      for (std::size_t x = 0; x < uw; ++x) a[y * uw + x] = row[x];
    }
    if (sigma > 0.5f) {
      std::vector<float> tmp(a.size());
      for (int radius : boxes_for(sigma)) {
        box_pass(a, tmp, uw, uh, radius, false);
        box_pass(tmp, a, uw, uh, radius, true);
      }
    }
    for (std::size_t y = 0; y < uh; ++y) {
      auto* row = reinterpret_cast<QRgb*>(out.scanLine(static_cast<int>(y)));
      for (std::size_t x = 0; x < uw; ++x) {
        const float k =
            std::clamp(a[y * uw + x] / 255.0f, 0.0f, 1.0f) * (static_cast<float>(c.a) / 255.0f);
        row[x] =
            qRgba(static_cast<int>(std::lround(c.r * k)), static_cast<int>(std::lround(c.g * k)),
                  static_cast<int>(std::lround(c.b * k)), static_cast<int>(std::lround(255 * k)));
      }
    }
    it = shadows_.emplace(key, CachedImage{std::move(out), 0}).first;
    keep_shadows_within_budget(shadows_, it);
  }
  it->second.used = frame_;
  const QImage& img = it->second.image;
  // The pieces go on whole device pixels, so that they meet without a gap or an overlap and
  // each is a plain copy or a stretch of identical pixels.
  const QTransform to_device = p.deviceTransform();
  if (to_device.isRotating() || !to_device.isAffine()) return;  // the renderer only scales
  const float m = static_cast<float>(margin) / scale;
  const QPointF origin = to_device.map(QPointF(s.bounds.origin.x - m, s.bounds.origin.y - m));
  // Halves round away from zero, as Qt places a picture drawn whole at one or two device pixels
  // per pixel.
  const auto x0 = static_cast<int>(std::lround(origin.x()));
  const auto y0 = static_cast<int>(std::lround(origin.y()));
  // Device pixels per picture pixel: 1 unless the painter's device scale is not `scale`.
  const qreal kx = to_device.m11() / scale, ky = to_device.m22() / scale;
  p.save();
  if (s.cut && !s.cut->empty()) {
    // Set while the coordinates are still logical ones; the clip stays where it was put.
    QPainterPath outside;
    outside.addRect(QRectF(s.bounds.origin.x - m - 1, s.bounds.origin.y - m - 1,
                           s.bounds.size.width + 2 * m + 2, s.bounds.size.height + 2 * m + 2));
    // One device pixel short of the box, so that the shadow still lies under the box's
    // smoothed edge and no light seam shows between them.
    const qreal d = 1.0 / scale;
    const QRectF box =
        QRectF(s.cut->origin.x, s.cut->origin.y, s.cut->size.width, s.cut->size.height)
            .adjusted(d, d, -d, -d);
    const auto less = [d](float r) { return std::max(0.0f, r - static_cast<float>(d)); };
    QPainterPath inside;
    if (!box.isEmpty()) {
      add_fitted(inside, box,
                 fit({less(s.cut_radii.top_left), less(s.cut_radii.top_right),
                      less(s.cut_radii.bottom_right), less(s.cut_radii.bottom_left)},
                     box));
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipPath(outside.subtracted(inside), Qt::IntersectClip);
  }
  // Undoes the world transform and the device's own scale: coordinates are device pixels.
  p.setWorldTransform((p.worldTransform().inverted() * to_device).inverted());
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (const ShadowSpan& row : shadow_spans(down, img.height())) {
    const int top = y0 + qRound(row.at * ky), bottom = y0 + qRound(row.until * ky);
    for (const ShadowSpan& col : shadow_spans(across, img.width())) {
      const int left = x0 + qRound(col.at * kx), right = x0 + qRound(col.until * kx);
      p.drawImage(QRect(left, top, right - left, bottom - top), img,
                  QRect(col.from, row.from, col.to - col.from, row.to - row.from));
    }
  }
  p.restore();
}

void Renderer::image(QPainter& p, const ui::ImagePrim& im) {
  if (!im.image || im.image->width == 0 || im.image->height == 0) return;
  auto it = images_.find(im.image->id);
  if (it == images_.end()) {
    const QImage view(im.image->rgba.data(), static_cast<int>(im.image->width),
                      static_cast<int>(im.image->height),
                      static_cast<qsizetype>(im.image->width) * 4, QImage::Format_RGBA8888);
    it = images_
             .emplace(im.image->id,
                      CachedImage{view.convertToFormat(QImage::Format_ARGB32_Premultiplied), 0})
             .first;
  }
  it->second.used = frame_;
  p.save();
  if (any(im.radii)) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipPath(rounded(qrect(im.bounds), im.radii), Qt::IntersectClip);
  } else {
    p.setClipRect(qrect(im.bounds), Qt::IntersectClip);
  }
  p.setOpacity(p.opacity() * std::clamp(im.opacity, 0.0f, 1.0f));
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(qrect(im.image_bounds), it->second.image);
  p.restore();
}

void Renderer::icon(QPainter& p, const ui::IconPrim& ic, float scale) {
  if (ic.color.transparent() || ic.bounds.empty()) return;
  const int w = std::max(1, static_cast<int>(std::lround(ic.bounds.size.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(ic.bounds.size.height * scale)));
  auto img = icons_->get(ic.name, w, h, ui::to_rgba8(ic.color));
  if (!img) return;  // a missing icon leaves its place empty
  p.drawImage(qrect(ic.bounds), **img);
}

void Renderer::text(QPainter& p, const ui::TextRunPrim& t) {
  if (t.text.empty() && !t.ellipsis) return;
  std::string overridden;
  const bool framed = t.direction_override != 0 || t.direction_at_end != 0;
  if (framed) {
    if (t.direction_override != 0) unicode::append_utf8(overridden, t.direction_override);
    overridden += t.text;
    // A mark of the override's direction last: spaces that end the piece would otherwise end a
    // line, and take the paragraph's direction there, not the override's as on the whole line.
    if (t.direction_at_end != 0) {
      unicode::append_utf8(overridden, t.direction_at_end == 0x202E ? 0x200F : 0x200E);
    }
  }
  const ShapedLine& sl = text_->shape(t.font, framed ? std::string_view(overridden) : t.text,
                                      t.ellipsis, t.underline, t.strikethrough);
  const QTextLine line = sl.layout->lineAt(0);
  const float top = t.origin.y + (t.line_height - (sl.ascent + sl.descent)) / 2;
  const qreal y = top + sl.ascent - line.ascent();
  p.setPen(qcolor(t.color));
  sl.layout->draw(&p, QPointF(t.origin.x, y));
}

void Renderer::push_clip(QPainter& p, const ui::PushClipPrim& c) {
  p.save();
  if (any(c.radii)) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipPath(rounded(qrect(c.bounds), c.radii), Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, false);
  } else {
    p.setClipRect(qrect(c.bounds), Qt::IntersectClip);
  }
}

QImage render_display_list(const ui::DisplayList& list, Renderer& renderer, float device_scale,
                           QColor background) {
  const int w =
      std::max(1, static_cast<int>(std::ceil(list.size.width * list.scale * device_scale)));
  const int h =
      std::max(1, static_cast<int>(std::ceil(list.size.height * list.scale * device_scale)));
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(device_scale);
  img.fill(background);
  {
    QPainter p(&img);
    renderer.paint(p, list, device_scale);
  }
  return img;
}

QImage render_to_image(ui::Window& window, Renderer& renderer, float device_scale,
                       QColor background) {
  if (window.needs_draw()) window.draw();
  ui::DisplayList list = window.display_list();
  // The image covers the window, whatever size the frame recorded.
  list.size = window.viewport_size();
  list.scale = window.zoom();
  return render_display_list(list, renderer, device_scale, background);
}

Result<void, QtError> write_png(const QImage& image, const std::string& path) {
  if (!image.save(QString::fromStdString(path), "PNG")) return fail(QtError::image_write(path));
  return {};
}

std::vector<std::uint8_t> encode_png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace marvek::ui_qt
