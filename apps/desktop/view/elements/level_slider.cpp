#include "view/elements/level_slider.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "layout/reveal.hpp"
#include "ui/kit/scroll/scroll_area.hpp"

namespace marvek::settings {

namespace {

using namespace ui;
using desktop::state::Desktop;

const ThemedColor kSliderTrack{rgb(201, 207, 217), rgb(53, 62, 78)};
const ThemedColor kSlider{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kSliderManaged{rgb(93, 102, 120), rgb(148, 159, 178)};

// Where a value is drawn: clamped to the curve's range, not a number at the left end.
float track_position(Curve curve, float value) {
  if (std::isnan(value)) return 0.0f;
  switch (curve) {
    case Curve::Gain:
      return std::cbrt(std::clamp(value, 0.0f, 4.0f) / 4.0f);
    case Curve::Cubic:
      return std::cbrt(std::clamp(value, 0.0f, 1.0f));
    case Curve::Linear:
      break;
  }
  return std::clamp(value, 0.0f, 1.0f);
}

// The drag of a slider goes on wherever the pointer is, not only over the slider, whose own
// pointer listeners hear the pointer only while it is over it. While the Desktop's drag is this
// slider's: a move anywhere in the window with the left button held follows the value, as long as
// the framework drag of this slider runs (Escape cancels that); a move without the button (it was
// let go outside the window) ends the drag; a release of the left button anywhere ends it.
// Registered for every frame the slider is drawn in, in the capture phase so that no element
// under the pointer can keep the events from them; they act only for this slider's drag.
void follow_level_drag(const LevelSlider& slider, const std::shared_ptr<Bounds>& bounds,
                       Window& window, const WeakEntity<Desktop>& weak) {
  const LevelHold mine{slider.surface, slider.target};
  window.on_mouse_event<MouseMoveEvent>([weak, slider, bounds, mine](const MouseMoveEvent& e,
                                                                     DispatchPhase phase, Window& w,
                                                                     App& app) {
    if (phase != DispatchPhase::Capture) return;
    const bool left_held = e.pressed && e.pressed_button == MouseButton::Left;
    const LevelHold* dragged = w.active_drag<LevelHold>();
    if (left_held && (dragged == nullptr || *dragged != mine)) return;
    (void)weak.update(app, [&](Desktop& d, Cx& cx) {
      if (d.settings_flush.hold != mine) return;
      slider_move(d, slider, mine, left_held, e.position.x, bounds->origin.x, bounds->size.width,
                  cx);
    });
  });
  window.on_mouse_event<MouseUpEvent>(
      [weak, slider, mine](const MouseUpEvent& e, DispatchPhase phase, Window&, App& app) {
        if (phase != DispatchPhase::Capture || e.button != MouseButton::Left) return;
        (void)weak.update(app, [&](Desktop& d, Cx& cx) {
          if (d.settings_flush.hold != mine) return;
          slider_release(d, slider, cx);
        });
      });
}

}  // namespace

Div level_slider(const LevelSliderSpec& spec, Window& window, const WeakEntity<Desktop>& weak) {
  const LevelSlider& slider = spec.slider;
  const float value = spec.value;
  const float p = track_position(slider.curve, value);
  const ElementId slider_id = ElementId::named(spec.id);
  const float up = step_level(slider.curve, 1, value);
  const float down = step_level(slider.curve, -1, value);
  const bool volume = slider.target.index() <= 2;
  const ThemedColor color = spec.managed ? kSliderManaged : kSlider;
  // Filled by layout each frame, read by the pointer handlers of the same frame's tree.
  auto bounds = std::make_shared<Bounds>();
  const FocusHandle focus = desktop::layout::register_focusable(window, slider_id).focus;

  Div element =
      div(slider_id)
          .role(Role::Slider)
          .aria_label(spec.label)
          // In whole percent, as the value's label shows it, with the key step to a tenth: the
          // track's curve makes the exact numbers long fractions.
          .aria_value(AccessibleValue{
              std::round(value * 100.0), 0, volume ? 400.0 : 100.0,
              std::max(0.1, std::round(std::max(up - value, value - down) * 1000.0) / 10.0)})
          .track_focus(focus)
          .relative()
          .w(relative(1))
          .min_w(px(96))
          .h(px(24))
          .rounded(px(6))
          .border(px(2))
          // The ring shows while the slider holds the keyboard focus, managed or not.
          .border_color(focus.is_focused(window) ? kSlider.resolve() : rgba(0, 0, 0, 0))
          .child(div()
                     .absolute()
                     .w(relative(1))
                     .h(relative(1))
                     .on_after_layout([bounds](const Bounds& b, Window&, App&) { *bounds = b; }))
          .child(div()
                     .absolute()
                     .top(px(7))
                     .left(px(8))
                     .right(px(8))
                     .h(px(6))
                     .rounded_full()
                     .bg(kSliderTrack)
                     .child(div().h(relative(1)).w(relative(p)).rounded_full().bg(color)))
          .child(div().absolute().top(px(2)).left(px(8)).right(px(8)).h(px(16)).child(
              div()
                  .absolute()
                  .left(relative(p))
                  .margin_left(px(-8))
                  .w(px(16))
                  .h(px(16))
                  .rounded_full()
                  .bg(rgb(255, 255, 255))
                  .border(px(2))
                  .border_color(color)));
  // Brought into view when Tab reaches it, managed or not: it keeps the focus either way.
  element = kit::reveal_on_focus(std::move(element), focus);
  if (spec.managed) return element;
  const LevelSlider captured = slider;
  follow_level_drag(captured, bounds, window, weak);
  return std::move(element)
      .cursor_pointer()
      .on_key_down([weak, captured](const KeyDownEvent& e, Window& w, App& app) {
        bool stop = false;
        (void)weak.update(app, [&](Desktop& d, Cx& cx) {
          stop = slider_key(d, captured, e.keystroke.key, e.keystroke.modifiers, cx);
        });
        if (stop) w.stop_propagation();
      })
      .on_accessible_action(
          AccessibleAction::Increment,
          level_action_listener(weak, captured, slider_increment_listener(captured.curve)))
      .on_accessible_action(
          AccessibleAction::Decrement,
          level_action_listener(weak, captured, slider_decrement_listener(captured.curve)))
      .on_accessible_action(AccessibleAction::SetValue,
                            level_action_listener(weak, captured, slider_set_value_listener()))
      .on_mouse_down(MouseButton::Left,
                     [weak, captured, bounds](const MouseDownEvent& e, Window&, App& app) {
                       (void)weak.update(app, [&](Desktop& d, Cx& cx) {
                         slider_press(d, captured, e.position.x, bounds->origin.x,
                                      bounds->size.width, cx);
                       });
                     })
      // The framework drag of the press, which the window-level listeners follow.
      .on_drag(LevelHold{captured.surface, captured.target},
               [](const LevelHold&, Window&, App&) -> AnyElement { return div(); });
}

}  // namespace marvek::settings
