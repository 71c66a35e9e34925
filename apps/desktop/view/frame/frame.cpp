/*
 * Draws the window's own frame and title bar when the desktop's window controls report client-side
 * decorations, and plain content plus a bar without buttons when they don't. Both builders take a
 * fresh snapshot of the window state on each call, so maximizing or tiling shows in the next frame
 * built. One geometric test decides which edge a point belongs to; the cursor and the press that
 * starts a resize both use it, so they agree. Moving, resizing and the window buttons go through
 * optional callbacks in the desktop's controls, which are checked before each call.
 */
#include "view/frame/frame.hpp"

#include <QCoreApplication>
#include <utility>

#include "view/app_icon.hpp"
#include "view/root/layout.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

const ThemedColor kSurface{rgb(255, 255, 255), rgb(28, 33, 43)};
const ThemedColor kSurfaceBorder{rgb(201, 207, 217), rgb(53, 62, 78)};
// The alphas are byte values divided by 255, because opacity is given as a fraction: 56 / 255 is
// about 0.22 and 115 / 255 about 0.45.
const ThemedColor kSurfaceShadow{rgba(15, 23, 42, 56.0f / 255), rgba(0, 0, 0, 115.0f / 255)};
const ThemedColor kBarBg{rgb(230, 232, 236), rgb(15, 18, 24)};
const ThemedColor kBarBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kNameText{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kTitleText{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kButtonBg{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kCloseHover{rgb(198, 43, 52), rgb(242, 84, 91)};
const ThemedColor kButtonHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kIconHover{rgb(27, 33, 48), rgb(232, 235, 242)};

// Kept as a global of the App, so the icon is rendered at most once per App. A null image with
// `tried` set means that rendering failed and is not repeated.
struct TitleIcon {
  bool tried = false;
  std::shared_ptr<const Image> image;
};

}  // namespace

// Finds the edge from distance alone: a strip `m` deep along each untiled side, whose last `2 * m`
// at either end counts as a corner. If m were 10 in a 400 by 300 window, (15, 5) is TopLeft, (200,
// 5) is Top, and (200, 150) is no edge. The point and the size must be in the same units.
std::optional<FrameEdge> resize_edge_at(const Tiling& tiling, float x, float y, float width,
                                        float height) {
  const float m = kShadowMargin;
  const bool top = !tiling.top && y < m;
  const bool bottom = !tiling.bottom && y > height - m;
  const bool left = !tiling.left && x < m;
  const bool right = !tiling.right && x > width - m;
  const float c = 2 * m;
  // Corners come before plain sides, or the side tests would claim their points first. One untiled
  // side is enough for a corner: with the left side tiled, the left end of the top strip still
  // gives TopLeft.
  if ((top && x < c) || (left && y < c)) return FrameEdge::TopLeft;
  if ((top && x > width - c) || (right && y < c)) return FrameEdge::TopRight;
  if ((left && y > height - c) || (bottom && x < c)) return FrameEdge::BottomLeft;
  if ((bottom && x > width - c) || (right && y > height - c)) return FrameEdge::BottomRight;
  if (top) return FrameEdge::Top;
  if (bottom) return FrameEdge::Bottom;
  if (left) return FrameEdge::Left;
  if (right) return FrameEdge::Right;
  return std::nullopt;
}

ui_qt::ResizeEdge host_edge(FrameEdge edge) {
  using E = ui_qt::ResizeEdge;
  switch (edge) {
    case FrameEdge::Top:
      return E::Top;
    case FrameEdge::TopRight:
      return E::TopRight;
    case FrameEdge::Right:
      return E::Right;
    case FrameEdge::BottomRight:
      return E::BottomRight;
    case FrameEdge::Bottom:
      return E::Bottom;
    case FrameEdge::BottomLeft:
      return E::BottomLeft;
    case FrameEdge::Left:
      return E::Left;
    // Leaves the switch for the final return, so each enumerator is listed without a default and
    // the function still ends in a return. `edge_cursor` does the same with its last diagonal
    // pair.
    case FrameEdge::TopLeft:
      break;
  }
  return E::TopLeft;
}

// Opposite edges and opposite corners share a cursor, since they are dragged along the same line.
CursorStyle edge_cursor(FrameEdge edge) {
  switch (edge) {
    case FrameEdge::Top:
    case FrameEdge::Bottom:
      return CursorStyle::ResizeUpDown;
    case FrameEdge::Left:
    case FrameEdge::Right:
      return CursorStyle::ResizeLeftRight;
    case FrameEdge::TopLeft:
    case FrameEdge::BottomRight:
      return CursorStyle::ResizeUpLeftDownRight;
    case FrameEdge::TopRight:
    case FrameEdge::BottomLeft:
      break;
  }
  return CursorStyle::ResizeUpRightDownLeft;
}

// Covers the whole viewport, not the bounds of the element that inserts it, so the cursor can be
// set over any part of the margin.
HitboxId insert_frame_hitbox(Window& window) {
  return window.insert_hitbox(Bounds{{0, 0}, window.viewport_size()}, false);
}

void set_resize_cursor(const Tiling& tiling, HitboxId hitbox, Window& window) {
  const Size size = window.viewport_size();
  const Point pointer = window.mouse_position();
  const std::optional<FrameEdge> edge =
      resize_edge_at(tiling, pointer.x, pointer.y, size.width, size.height);
  // Away from the edges no cursor is set here, which leaves the choice to the elements under the
  // pointer.
  if (edge) window.set_cursor(hitbox, edge_cursor(*edge));
}

// An unset callback reads as not maximized or not fullscreen, and without a tiling callback the
// default of `DecorationState` stays.
DecorationState decoration_state(const state::Desktop& desktop) {
  const state::WindowControls& c = desktop.controls;
  DecorationState d;
  d.client_side = c.client_side;
  d.maximized = c.maximized && c.maximized();
  d.fullscreen = c.fullscreen && c.fullscreen();
  if (c.tiling) d.tiling = c.tiling();
  d.can_minimize = c.can_minimize;
  d.can_maximize = c.can_maximize;
  return d;
}

AnyElement window_frame(state::Desktop& desktop, Window& window, AnyElement content) {
  const DecorationState d = decoration_state(desktop);
  if (!d.client_side) return div("window-frame").size_full().child(std::move(content));
  // Maximized and fullscreen count as tiled on every side, which removes the margin, the border,
  // the shadow and the resize strips together.
  const Tiling tiling = (d.maximized || d.fullscreen) ? Tiling::all() : d.tiling;
  if (desktop.controls.set_client_inset) {
    // The margin is multiplied by the zoom for the callback, as the menu position is in
    // `title_bar`; the layout below uses it unscaled.
    desktop.controls.set_client_inset(kShadowMargin * window.zoom());
  }
  const CornerRadii r = surface_corner_radii(d);
  // The radii are in the order top left, top right, bottom right, bottom left.
  auto surface = div("window-surface")
                     .size_full()
                     .overflow_hidden()
                     .cursor(CursorStyle::Arrow)
                     .bg(kSurface)
                     .rounded_tl(px(r[0]))
                     .rounded_tr(px(r[1]))
                     .rounded_br(px(r[2]))
                     .rounded_bl(px(r[3]))
                     .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w, App&) {
                       // Presses on the surface stop here, so the frame's resize handler gets
                       // those on the margin around it.
                       w.stop_propagation();
                     });
  // A single tiled side drops the border and shadow all round, while the untiled sides keep their
  // margin and can still be resized.
  if (!tiling.any()) {
    surface.border(px(1))
        .border_color(kSurfaceBorder)
        .shadow(BoxShadow{kSurfaceShadow.resolve(), Point{0, 2}, 8, 0});
  }
  surface.child(std::move(content));

  auto frame = div("window-frame").size_full();
  // The padding must match the strips in `resize_edge_at`, in depth and in the sides left out.
  // Otherwise the strips would reach under the content or leave a dead gap beside it.
  if (!tiling.top) frame.padding_top(px(kShadowMargin));
  if (!tiling.bottom) frame.padding_bottom(px(kShadowMargin));
  if (!tiling.left) frame.padding_left(px(kShadowMargin));
  if (!tiling.right) frame.padding_right(px(kShadowMargin));
  // The canvas has no size and is absolute, so it takes no room in the layout. Its first function
  // inserts the hitbox and its second receives that hitbox to set the cursor.
  frame.child(canvas([](Bounds, Window& w, App&) { return insert_frame_hitbox(w); },
                     [tiling](Bounds, HitboxId& hitbox, Window& w, App&) {
                       set_resize_cursor(tiling, hitbox, w);
                     })
                  .absolute()
                  .size(px(0)));
  // The cursor follows the pointer through a new frame.
  frame.on_mouse_move([](const MouseMoveEvent&, Window& w, App&) { w.refresh(); });
  // The edge is worked out again from the press position instead of being remembered from the
  // cursor. `tiling` and the resize callback are copies from when this frame was built.
  frame.on_mouse_down(MouseButton::Left, [tiling, resize = desktop.controls.start_resize](
                                             const MouseDownEvent& e, Window& w, App&) {
    const Size s = w.viewport_size();
    const std::optional<FrameEdge> edge =
        resize_edge_at(tiling, e.position.x, e.position.y, s.width, s.height);
    if (edge && resize) resize(host_edge(*edge));
  });
  frame.child(std::move(surface));
  return frame;
}

// `id` names both the element and its icon, so a new button needs an icon of the same name.
// `label` serves as the accessible name and the tooltip. An empty `action` makes a click do
// nothing.
AnyElement window_button(std::string_view id, std::string_view label, WindowButtonKind kind,
                         std::function<void(Window&)> action) {
  const bool close = kind == WindowButtonKind::Close;
  const std::string text(label);
  return div(ElementId::named(id))
      .w(px(26))
      .h(px(26))
      .flex_shrink_0()
      .flex()
      .items_center()
      .justify_center()
      .rounded_full()
      .cursor_pointer()
      .bg(kButtonBg)
      .text_color(kNameText)
      .hover([close](StyleRefiner& s) {
        s.bg(close ? kCloseHover.resolve() : kButtonHover.resolve());
        s.text_color(close ? white() : kIconHover.resolve());
      })
      .role(Role::Button)
      .aria_label(text)
      .tooltip(tooltips::text_tip(text))
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, Window& w, App&) { w.stop_propagation(); })
      .on_click([action = std::move(action)](const ClickEvent&, Window& w, App&) {
        if (action) action(w);
      })
      // Untinted, so the icon takes the text colour that hover changes.
      .child(icon(id).size(px(14)));
}

std::shared_ptr<const Image> title_icon(App& app) {
  TitleIcon& cached = app.global_or_default<TitleIcon>();
  if (cached.tried) return cached.image;
  // Returns before `tried` is set, so a call made before the Qt application exists does not rule
  // out a later attempt.
  if (QCoreApplication::instance() == nullptr) return nullptr;
  // Set before rendering, so a failure below is remembered too and not retried on every frame.
  cached.tried = true;
  Result<RenderedImage, std::string> rendered = app_icon_image(20);
  if (!rendered) return nullptr;
  std::vector<std::uint8_t> rgba = std::move(rendered->bgra);
  // Swaps the first and third byte of each pixel to turn BGRA into RGBA: 10, 20, 30, 255 becomes
  // 30, 20, 10, 255. The `i + 3` bound keeps the loop from touching an incomplete last pixel.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  auto image = Image::from_rgba(rendered->width, rendered->height, std::move(rgba));
  if (image) cached.image = *image;
  return cached.image;
}

// A left press only arms the bar; the first pointer movement after it starts the window move, and
// a release before that disarms it. A plain click therefore moves nothing. The handlers hold the
// desktop weakly and so don't keep it alive.
AnyElement title_bar(state::Desktop& desktop, Window& window,
                     const WeakEntity<state::Desktop>& weak) {
  const DecorationState d = decoration_state(desktop);
  const CornerRadii r = desktop.root_view.window_corner_radii;
  auto bar = div("title-bar")
                 .flex()
                 .flex_row()
                 .items_center()
                 .h(px(kTitleBarHeight))
                 .w_full()
                 .flex_shrink_0()
                 .gap(rem(0.5))
                 .padding_left(rem(0.75))
                 .bg(kBarBg)
                 .border_bottom(px(1))
                 .border_color(kBarBorder)
                 .rounded_tl(px(r[0]))
                 .rounded_tr(px(r[1]));
  if (d.client_side) {
    const state::WindowControls& c = desktop.controls;
    bar.on_mouse_down(MouseButton::Left, [weak, maximize = c.toggle_maximize](
                                             const MouseDownEvent& e, Window&, App& app) {
      // The second press of a double click toggles maximize and returns without arming, so a
      // slight movement afterwards does not start a move.
      if (e.click_count == 2) {
        if (maximize) maximize();
        return;
      }
      (void)weak.update(app, [](state::Desktop& s, Context<state::Desktop>&) {
        s.root_view.title_bar_armed = true;
      });
    });
    bar.on_mouse_up(MouseButton::Left, [weak](const MouseUpEvent&, Window&, App& app) {
      (void)weak.update(app, [](state::Desktop& s, Context<state::Desktop>&) {
        s.root_view.title_bar_armed = false;
      });
    });
    bar.on_mouse_move([weak](const MouseMoveEvent&, Window&, App& app) {
      (void)weak.update(app, [](state::Desktop& s, Context<state::Desktop>&) {
        // Reading and clearing the flag in one step lets each press start at most one move,
        // however many movements follow.
        if (!std::exchange(s.root_view.title_bar_armed, false)) return;
        if (s.controls.start_move) s.controls.start_move();
      });
    });
    bar.on_mouse_down(MouseButton::Right,
                      [menu = c.show_window_menu](const MouseDownEvent& e, Window& w, App&) {
                        if (menu) menu(Point{e.position.x * w.zoom(), e.position.y * w.zoom()});
                      });
  }
  // The slot keeps its 20 px even without an image, so the name beside it does not shift.
  auto icon_slot = div("app-icon").w(px(20)).h(px(20)).flex_shrink_0();
  if (std::shared_ptr<const Image> image = title_icon(window.app())) {
    icon_slot.child(img(std::move(image)).size_full());
  }
  bar.child(std::move(icon_slot));
  bar.child(div("app-name")
                .flex_shrink_0()
                .text_size(rem(0.875))
                .font_weight(600)
                .text_color(kNameText)
                .child("Marvek"));
  // The zero minimum width lets a long title shrink and be truncated; otherwise it could push the
  // window buttons out of the bar.
  bar.child(div("window-title")
                .flex_grow()
                .min_w(px(0))
                .truncate()
                .text_size(rem(0.875))
                .text_color(kTitleText)
                .child(desktop.root_view.window_title));
  if (d.client_side) {
    const state::WindowControls& c = desktop.controls;
    auto buttons = div("window-buttons")
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(rem(0.25))
                       .padding_right(rem(0.5));
    if (d.can_minimize) {
      buttons.child(window_button("window-minimize", "Minimize", WindowButtonKind::Minimize,
                                  [f = c.minimize](Window&) {
                                    if (f) f();
                                  }));
    }
    if (d.can_maximize) {
      auto toggle = [f = c.toggle_maximize](Window&) {
        if (f) f();
      };
      // Both variants run the same toggle and differ only in id, and so in icon, and in label.
      if (d.maximized) {
        buttons.child(
            window_button("window-restore", "Restore", WindowButtonKind::Maximize, toggle));
      } else {
        buttons.child(
            window_button("window-maximize", "Maximize", WindowButtonKind::Maximize, toggle));
      }
    }
    // Close is added without a capability check, unlike the other two buttons.
    buttons.child(
        window_button("window-close", "Close", WindowButtonKind::Close, [f = c.close](Window&) {
          if (f) f();
        }));
    bar.child(std::move(buttons));
  }
  return bar;
}

}  // namespace marvek::desktop::view
