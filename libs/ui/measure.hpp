#pragma once

// The width a measured leaf takes for a layout request, from its narrowest and widest content.

#include <algorithm>
#include <cmath>

#include "ui/layout.hpp"

namespace marvek::ui {

inline float measured_width(const MeasureRequest& r, float min_content, float max_content) {
  if (!std::isnan(r.known_width)) return r.known_width;
  if (r.available_width.kind == AvailableSpace::Kind::MaxContent) return max_content;
  if (r.available_width.kind == AvailableSpace::Kind::MinContent) return min_content;
  return std::min(max_content, std::max(min_content, r.available_width.value));
}

}  // namespace marvek::ui
