#include "state/desktop.hpp"

#include "log/logging.hpp"

namespace marvek::desktop::state {
namespace {

using namespace ui;

const Hsla kBar = rgb(33, 37, 43);
const Hsla kPage = rgb(244, 245, 247);
const Hsla kBarText = rgb(230, 232, 235);

// A title-bar button: its own press never starts a window move.
Div control_button(const ElementId& id, std::string_view icon_name, std::function<void()> act) {
  return div(id)
      .w(px(40))
      .h_full()
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .hover([](StyleRefiner& s) { s.bg(rgb(60, 66, 76)); })
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, Window& w, App&) { w.stop_propagation(); })
      .on_click([act = std::move(act)](const ClickEvent&, Window&, App&) {
        if (act) act();
      })
      .child(icon(icon_name).size(px(14)).tint(kBarText));
}

constexpr float kEdge = 4;  // px of the window's border that resize it
constexpr float kCorner = 10;

// An invisible strip along an edge (or a square at a corner) that starts a system resize.
Div resize_zone(const ElementId& id, ui_qt::ResizeEdge edge, CursorStyle cursor,
                const std::function<void(ui_qt::ResizeEdge)>& resize) {
  using E = ui_qt::ResizeEdge;
  const bool top = edge == E::Top || edge == E::TopLeft || edge == E::TopRight;
  const bool bottom = edge == E::Bottom || edge == E::BottomLeft || edge == E::BottomRight;
  const bool left = edge == E::Left || edge == E::TopLeft || edge == E::BottomLeft;
  const bool right = edge == E::Right || edge == E::TopRight || edge == E::BottomRight;
  const bool corner = (top || bottom) && (left || right);
  return div(id)
      .absolute()
      .cursor(cursor)
      .when(corner, [](Div& d) { d.w(px(kCorner)).h(px(kCorner)); })
      .when(!corner && (top || bottom),
            [](Div& d) { d.left(px(kCorner)).right(px(kCorner)).h(px(kEdge)); })
      .when(!corner && (left || right),
            [](Div& d) { d.top(px(kCorner)).bottom(px(kCorner)).w(px(kEdge)); })
      .when(top, [](Div& d) { d.top(px(0)); })
      .when(bottom, [](Div& d) { d.bottom(px(0)); })
      .when(left, [](Div& d) { d.left(px(0)); })
      .when(right, [](Div& d) { d.right(px(0)); })
      .on_mouse_down(MouseButton::Left, [edge, resize](const MouseDownEvent&, Window& w, App&) {
        w.stop_propagation();
        if (resize) resize(edge);
      });
}

}  // namespace

TeardownMark& TeardownMark::operator=(TeardownMark&& other) noexcept {
  armed_ = std::exchange(other.armed_, false);
  return *this;
}

TeardownMark::~TeardownMark() {
  if (armed_) log::debug(log::kState, "the desktop state was released");
}

AnyElement Desktop::render(Window&, Context<Desktop>&) {
  const bool maximized = controls.maximized && controls.maximized();
  auto bar = div("title-bar")
                 .w_full()
                 .h(px(36))
                 .flex_shrink_0()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .bg(kBar)
                 .text_color(kBarText)
                 .on_mouse_down(MouseButton::Left,
                                [move = controls.start_move, maximize = controls.toggle_maximize](
                                    const MouseDownEvent& e, Window&, App&) {
                                  if (e.click_count == 2) {
                                    if (maximize) maximize();
                                  } else if (move) {
                                    move();
                                  }
                                });
  bar.child(div("title").padding_x(px(12)).child("Marvek"));
  bar.child(
      div("window-controls")
          .h_full()
          .flex()
          .flex_row()
          .child(control_button("window-minimize", "window-minimize", controls.minimize))
          .child(control_button("window-maximize", maximized ? "window-restore" : "window-maximize",
                                controls.toggle_maximize))
          .child(control_button("window-close", "window-close", controls.close)));
  auto root = div("desktop").relative().size_full().flex().flex_col().bg(kPage);
  root.child(std::move(bar));
  root.child(div("welcome")
                 .flex_1()
                 .flex()
                 .items_center()
                 .justify_center()
                 .text_size(px(18))
                 .text_color(rgb(40, 44, 52))
                 .child(std::string(kWelcomeText)));
  if (controls.client_side && !maximized) {
    using E = ui_qt::ResizeEdge;
    const auto& r = controls.start_resize;
    root.child(resize_zone("resize-top", E::Top, CursorStyle::ResizeUpDown, r));
    root.child(resize_zone("resize-bottom", E::Bottom, CursorStyle::ResizeUpDown, r));
    root.child(resize_zone("resize-left", E::Left, CursorStyle::ResizeLeftRight, r));
    root.child(resize_zone("resize-right", E::Right, CursorStyle::ResizeLeftRight, r));
    root.child(resize_zone("resize-top-left", E::TopLeft, CursorStyle::ResizeUpLeftDownRight, r));
    root.child(
        resize_zone("resize-bottom-right", E::BottomRight, CursorStyle::ResizeUpLeftDownRight, r));
    root.child(resize_zone("resize-top-right", E::TopRight, CursorStyle::ResizeUpRightDownLeft, r));
    root.child(
        resize_zone("resize-bottom-left", E::BottomLeft, CursorStyle::ResizeUpRightDownLeft, r));
  }
  return root;
}

Desktop new_desktop(session::layout::Profile profile,
                    session::config::LoadedConfiguration configuration,
                    std::optional<core::connect::ConnectTarget> connect_target,
                    WindowControls controls, Window&, Context<Desktop>&) {
  Desktop desktop;
  desktop.profile = std::move(profile);
  desktop.configuration = std::move(configuration);
  desktop.connect_target = std::move(connect_target);
  desktop.controls = std::move(controls);
  return desktop;
}

}  // namespace marvek::desktop::state
