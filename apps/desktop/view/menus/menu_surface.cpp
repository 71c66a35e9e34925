#include "view/menus/menu_surface.hpp"

#include <algorithm>
#include <utility>

#include "scrolling/scroll_area.hpp"
#include "ui/elements.hpp"
#include "ui/kit/focus/focus_trap.hpp"

namespace marvek::desktop::menus {
namespace {

using namespace ui;

const ThemedColor kBackground{rgb(230, 232, 236), rgb(15, 18, 24)};
const ThemedColor kBorder{rgb(201, 207, 217), rgb(53, 62, 78)};
constexpr float kGap = 4;
constexpr float kFlatAlpha = 235.0f / 255.0f;
// The surface's padding (0.25 rem) and border on both sides.
constexpr float kFrame = 10;

// Moves [at, at + size) inside [margin, total - margin), the far edge first.
float keep_inside(float at, float size, float total, float margin) {
  if (at + size > total - margin) at = total - margin - size;
  return std::max(at, margin);
}

}  // namespace

MenuSurfaceState new_menu_surface(Window& window) {
  MenuSurfaceState state{ScrollHandle(), window.app().focus_handle(), window.app().focus_handle()};
  state.actions_focus.tab_stop(true);
  window.defer([focus = state.actions_focus](Window& w, App&) { focus.focus(w); });
  return state;
}

float menu_margin(float client_inset) { return 8 + client_inset; }

SurfaceLimits surface_limits(const MenuPlacement& placement, float width, Size viewport,
                             float client_inset) {
  const float m = menu_margin(client_inset);
  SurfaceLimits limits;
  limits.width = std::min(width, std::max(viewport.width - 2 * (client_inset + m), 0.0f));
  if (const auto* rect = std::get_if<placement::BelowBounds>(&placement)) {
    const float room = std::max(rect->y, viewport.height - (rect->y + rect->height));
    limits.max_height = std::max(room - m - kGap, 0.0f);
  } else {
    limits.max_height = std::max(viewport.height - 2 * (client_inset + m), 0.0f);
  }
  return limits;
}

Point surface_position(const MenuPlacement& placement, Size size, Size viewport,
                       float client_inset) {
  const float m = menu_margin(client_inset);
  Point at;
  if (const auto* rect = std::get_if<placement::BelowBounds>(&placement)) {
    const float above = rect->y - kGap - m;
    const float below = viewport.height - (rect->y + rect->height) - kGap - m;
    bool up = false;
    if (size.height <= above) {
      up = true;
    } else if (size.height > below) {
      up = above > below;
    }
    at = {rect->x, up ? rect->y - kGap - size.height : rect->y + rect->height + kGap};
  } else {
    const auto& point = std::get<placement::AtPoint>(placement);
    at = {point.x, point.y};
  }
  return {keep_inside(at.x, size.width, viewport.width, m),
          keep_inside(at.y, size.height, viewport.height, m)};
}

AnyElement MenuSurface::render(Window& window, App&) && {
  // 1. The state of this menu request.
  const MenuSurfaceState& state = window.element_state<MenuSurfaceState>(
      ElementId::named(id), [&] { return new_menu_surface(window); });
  // 2. Margin and size.
  const float m = menu_margin(client_inset);
  const SurfaceLimits limits =
      surface_limits(placement, width, window.viewport_size(), client_inset);
  // 4. The actions list; its right padding is the scrollbar's room only while the rows overflow,
  // which the last frame's layout tells. The watcher asks for another frame when that changed.
  const bool overflows = state.scroll.max_offset().height > 0;
  auto watcher = canvas([](Bounds, Window&, App&) {},
                        [scroll = state.scroll, overflows](Bounds, Window& w, App&) {
                          if ((scroll.max_offset().height > 0) != overflows) w.refresh();
                        })
                     .absolute()
                     .size(px(0));
  // The watcher rides in the rows column (it takes no room): the list's reveal step must come
  // after every row.
  Div rows = div().w_full().min_w(px(0)).flex().flex_col().child(std::move(watcher));
  for (AnyElement& row : children) rows.child(std::move(row));
  Div actions = scrolling::scroll_area("context-menu-actions", "Context menu actions", state.scroll,
                                       AnyElement(std::move(rows)))
                    .role(Role::Group)
                    .track_focus(state.actions_focus)
                    .max_h(px(std::max(limits.max_height - kFrame, 0.0f)));
  if (!overflows) actions.padding_right(px(0));

  // 3. The box, with 5. the scrollbar over the list's right edge.
  const Hsla background = kBackground.resolve();
  Div surface =
      div("context-menu")
          .role(Role::Menu)
          .aria_label(title)
          .block_mouse()
          .relative()
          .w(px(limits.width))
          .max_h(px(limits.max_height))
          .padding(rem(0.25f))
          .border(px(1))
          .border_color(kBorder)
          .bg(flat ? background.with_alpha(kFlatAlpha) : background)
          .rounded(px(flat ? 0 : 8))
          .shadow(BoxShadow{rgba(0, 0, 0, 0.1f), {0, 10}, 15, -3})
          .shadow(BoxShadow{rgba(0, 0, 0, 0.1f), {0, 4}, 6, -4})
          .child(std::move(actions))
          .child(scrolling::scrollbar("context-menu-scrollbar", state.scroll, kBackground));
  if (laid_out) {
    surface.on_after_layout([cell = laid_out](const Bounds& b, Window&, App&) { *cell = b; });
  }
  // 6. Tab and Shift+Tab stay among the rows. Up and Down step through them too, as in any
  // menu, wrapping round and passing over the list itself, and Home and End go to the first and
  // the last; a slider keeps them for its value.
  Div trap = kit::focus_trap("context-menu-focus", state.surface_focus)
                 .on_key_down([scope = state.surface_focus.id(), list = state.actions_focus](
                                  const KeyDownEvent& e, Window& w, App&) {
                   const std::string_view key = e.keystroke.key;
                   const bool home = key == keys::kHome;
                   const bool end = key == keys::kEnd;
                   const bool up = key == keys::kUp || end;
                   if ((!up && !home && key != keys::kDown) || e.keystroke.modifiers.any()) {
                     return;
                   }
                   // From the list, one step either way reaches the first or the last row.
                   if (home || end) list.focus(w);
                   for (int step = 0; step < 2; ++step) {
                     if (up) {
                       w.focus_prev_within(scope);
                     } else {
                       w.focus_next_within(scope);
                     }
                     if (!list.is_focused(w)) break;
                   }
                   w.stop_propagation();
                 })
                 .child(std::move(surface));

  // 7. Placement, in window coordinates, once the surface's height is known.
  const bool at_point = std::holds_alternative<placement::AtPoint>(placement);
  Div holder = div(ElementId::named(id));
  if (at_point) holder.padding(px(m));
  holder.child(std::move(trap));
  return anchored(std::move(holder), [placement = placement, inset = client_inset, m, at_point](
                                         Size child, Size viewport) {
    if (!at_point) return surface_position(placement, child, viewport, inset);
    const Point at = surface_position(
        placement, {std::max(child.width - 2 * m, 0.0f), std::max(child.height - 2 * m, 0.0f)},
        viewport, inset);
    return Point{at.x - m, at.y - m};
  });
}

}  // namespace marvek::desktop::menus
