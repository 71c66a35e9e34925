#include "view/root/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marvek::desktop::view {
namespace {

CornerRadii radii_with(const DecorationState& d, float radius) {
  if (!d.client_side || d.maximized || d.fullscreen) return {0, 0, 0, 0};
  const Tiling& t = d.tiling;
  return {(t.top || t.left) ? 0 : radius, (t.top || t.right) ? 0 : radius,
          (t.bottom || t.right) ? 0 : radius, (t.bottom || t.left) ? 0 : radius};
}

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

CornerRadii window_corner_radii(const DecorationState& decoration) {
  return radii_with(decoration, decoration.tiling.any() ? 10.0f : 9.0f);
}

CornerRadii surface_corner_radii(const DecorationState& decoration) {
  return radii_with(decoration, 10.0f);
}

LayoutRecord layout_record(const LayoutInputs& in) {
  // A first frame has measured nothing: NaN or infinities read as an empty area.
  const float w = finite_or(in.width, 0);
  const float h = std::max(finite_or(in.height, 0), 0.0f);
  const float l = std::max(finite_or(in.line_height, 1), 1.0f);
  const float c = std::max(finite_or(in.composer_extra, 0), 0.0f);
  const float s = in.sidebar_width;

  const float box = std::max(l + 8, 32.0f);
  const float base = l + box + 120;
  const float need = base + c;
  LayoutRecord r;
  r.compact = need > h;
  const float a = r.compact ? 8 : 16;
  const float b = r.compact ? 4 : 12;
  const float cc = r.compact ? 4 : 6;
  r.top_space = r.compact ? 0 : h * 0.25f;
  r.sidebar_shown = base <= h && w - kRailWidth - kSidebarHandle - kSidebarMinWidth >= 200;
  // A width never measured keeps the saved sidebar width.
  const float room = in.width - 289;
  r.sidebar_width = std::isfinite(room) ? std::min(s, room) : s;
  const float one_line_composer = (box + c + a + 2) + b + cc + l;
  const float third = std::max(h / 3, 32.0f);
  r.timeline_min_height = std::min(third, std::max(h - r.top_space - one_line_composer, 0.0f));
  // A quarter of the height cuts a certificate prompt in a window of the usual size, and that
  // prompt stops the connection: the banners may take what leaves the timeline a third of the
  // height beside a one-line composer.
  r.top_limit = r.compact ? 0 : std::max(r.top_space, h - third - one_line_composer);
  const float top =
      r.compact ? 0 : std::clamp(finite_or(in.controls_height, 0), r.top_space, r.top_limit);
  const float lines =
      std::floor((h - top - r.timeline_min_height - l - (a + 8 + 2 + b + cc + c)) / l);
  r.composer_lines = std::isfinite(lines) ? static_cast<std::uint64_t>(std::clamp(
                                                lines, 1.0f, static_cast<float>(kComposerMaxLines)))
                                          : 1;
  const float f = r.sidebar_shown ? r.sidebar_width + kSidebarHandle : 0;
  r.wide = w - kRailWidth - f >= 360;
  return r;
}

}  // namespace marvek::desktop::view
