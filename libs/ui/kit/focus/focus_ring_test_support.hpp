#pragma once

// For tests of views: whether a frame drew the kit's focus ring around an element.

#include <variant>

#include "ui/display_list.hpp"
#include "ui/geometry.hpp"
#include "ui/kit/focus/focusable.hpp"

namespace marvek::ui::kit {

// A shadow that reaches the ring's spread beyond each side of `bounds`.
inline bool draws_focus_ring(const DisplayList& list, const Bounds& bounds) {
  const float spread = focus_ring_shadow().spread;
  for (const Primitive& p : list.primitives) {
    const auto* shadow = std::get_if<ShadowPrim>(&p);
    if (shadow && shadow->bounds.origin.x == bounds.origin.x - spread &&
        shadow->bounds.origin.y == bounds.origin.y - spread &&
        shadow->bounds.size.width == bounds.size.width + 2 * spread &&
        shadow->bounds.size.height == bounds.size.height + 2 * spread) {
      return true;
    }
  }
  return false;
}

// Whether, after that ring, the element paints an opaque ground over its whole box, so that
// its text reads on its own ground inside the ring, not on the ring's colour.
inline bool paints_ground_inside_ring(const DisplayList& list, const Bounds& bounds) {
  const float spread = focus_ring_shadow().spread;
  bool ring = false;
  for (const Primitive& p : list.primitives) {
    if (const auto* shadow = std::get_if<ShadowPrim>(&p);
        shadow && shadow->bounds.origin.x == bounds.origin.x - spread &&
        shadow->bounds.origin.y == bounds.origin.y - spread) {
      ring = true;
    }
    if (const auto* quad = std::get_if<QuadPrim>(&p);
        ring && quad && quad->bounds == bounds && quad->background.a == 1.0f) {
      return true;
    }
  }
  return false;
}

}  // namespace marvek::ui::kit
