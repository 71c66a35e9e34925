#pragma once

// The floating box of an open menu: it sizes itself from the window, opens at the pointer or
// beside the control that opened it, scrolls its rows when they do not fit, keeps the keyboard
// focus among its rows and blocks the pointer from what lies beneath it. The menu layer builds
// one every frame with the rows already made; what it keeps between frames (scroll position,
// focus) lives in the window's state under the surface's id, so a new request starts afresh.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/ui.hpp"

namespace marvek::desktop::menus {

namespace placement {
// The pointer, in window px.
struct AtPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const AtPoint&, const AtPoint&) = default;
};
// The control that opened the menu, in window px.
struct BelowBounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool contains(ui::Point p) const {
    return x <= p.x && p.x < x + width && y <= p.y && p.y < y + height;
  }
  friend bool operator==(const BelowBounds&, const BelowBounds&) = default;
};
}  // namespace placement
using MenuPlacement = std::variant<placement::AtPoint, placement::BelowBounds>;

// Kept under the surface's id while it renders.
struct MenuSurfaceState {
  ui::ScrollHandle scroll;        // the actions list's, shared with the scrollbar
  ui::FocusHandle actions_focus;  // tracked by the actions list, focused as the menu opens
  ui::FocusHandle surface_focus;  // the focus trap's
};

// A new state, whose actions list takes the keyboard focus once this frame is drawn.
MenuSurfaceState new_menu_surface(ui::Window& window);

// The room kept between the surface and the window's edges: 8 px inside the shadow margin.
float menu_margin(float client_inset);
struct SurfaceLimits {
  float width = 0;
  float max_height = 0;
};
SurfaceLimits surface_limits(const MenuPlacement& placement, float width, ui::Size viewport,
                             float client_inset);
// The surface's top-left corner for a surface of `size`: at the pointer, or above the rectangle
// when it fits there, else below when it fits there, else on the side with more room (below on
// a tie); then moved inside the window less the margin.
ui::Point surface_position(const MenuPlacement& placement, ui::Size size, ui::Size viewport,
                           float client_inset);

struct MenuSurface {
  std::vector<ui::AnyElement> children;  // the rows, in order
  std::string id;                        // "context-menu:{request id}"
  std::string_view title;
  MenuPlacement placement;
  float width = 320;
  bool flat = false;  // square corners, a slightly translucent background
  // The window's shadow margin around its own decorations (0 without them).
  float client_inset = 0;
  // Where the surface box was laid out, written every frame (for the layer's press test).
  std::shared_ptr<std::optional<ui::Bounds>> laid_out;

  ui::AnyElement render(ui::Window& window, ui::App& app) &&;
};

}  // namespace marvek::desktop::menus
