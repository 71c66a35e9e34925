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
                                [move = controls.start_move](const MouseDownEvent&, Window&, App&) {
                                  if (move) move();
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
  return div("desktop")
      .size_full()
      .flex()
      .flex_col()
      .bg(kPage)
      .child(std::move(bar))
      .child(div("welcome")
                 .flex_1()
                 .flex()
                 .items_center()
                 .justify_center()
                 .text_size(px(18))
                 .text_color(rgb(40, 44, 52))
                 .child(std::string(kWelcomeText)));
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
