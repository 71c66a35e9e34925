#pragma once

// The level and volume sliders' handlers: a press on the track, a drag, the release and the
// keyboard, and assistive technology's increment, decrement and set value, turn a pointer
// position, a key or an action into a level on one of three response curves and hand it to
// set_level (levels/), which applies, publishes and leaves the saving to the flush task. A slider
// acts only while the surface it was drawn on (a context menu, or one opening of the settings
// window) is still the one on screen.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "levels/flush_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

enum class Curve : std::uint8_t { Gain = 0, Cubic = 1, Linear = 2 };

// Half a decibel either side of unity snaps a gain to exactly 1.0.
inline constexpr float kUnitySnapDb = 0.5f;
// The track's inset on each side, in pixels.
inline constexpr float kTrackInset = 8.0f;

float curve_max(Curve curve);
// The value at track position `p` in [0, 1]; the gain curve snaps near unity.
float curve_value(Curve curve, float p);
// The value under the pointer for a slider laid out at `left` with `width`.
float position_to_value(Curve curve, float pointer_x, float left, float width);
// One step of `step_percent` of the track from `value`; a gain step across unity lands on 1.0.
float step_level(Curve curve, float step_percent, float value);

// What a slider captured when it was drawn; `surface` is kind 0 a context menu by its id,
// kind 1 the settings window by its opening count.
struct LevelSlider {
  HoldOrigin surface;
  LevelTarget target;
  Curve curve = Curve::Linear;
  float default_value = 1.0f;
};

bool surface_current(const desktop::state::Desktop& desktop, const HoldOrigin& surface);
// The target's level as stored; 1.0 for a volume that has none.
float current_level(const desktop::state::Desktop& desktop, const LevelTarget& target);

using Cx = ui::Context<desktop::state::Desktop>;

void slider_press(desktop::state::Desktop& desktop, const LevelSlider& slider, float pointer_x,
                  float left, float width, Cx& cx);
// `payload` is the drag's payload when it is a slider's; `left_held` the move's button state.
void slider_move(desktop::state::Desktop& desktop, const LevelSlider& slider,
                 const std::optional<LevelHold>& payload, bool left_held, float pointer_x,
                 float left, float width, Cx& cx);
// Ends the drag of `target`, publishing once; the save follows 500 ms after the last change.
// Whether a drag ended.
bool end_level_drag(desktop::state::Desktop& desktop, const LevelTarget& target, Cx& cx);
void slider_release(desktop::state::Desktop& desktop, const LevelSlider& slider, Cx& cx);
// Whether the key event stops: every handled key does, also on a stale surface.
bool slider_key(desktop::state::Desktop& desktop, const LevelSlider& slider, std::string_view key,
                const ui::Modifiers& modifiers, Cx& cx);

// A volume slider's change: maps the current volume to a new one (none keeps it).
using VolumeFunction = std::function<std::optional<float>(float current)>;
void volume_slider_changed(desktop::state::Desktop& desktop, const HoldOrigin& panel,
                           const LevelTarget& target, const VolumeFunction& value, Cx& cx);

// An accessibility action of a level slider: maps the current value and the number the action
// carries to a new value (none keeps the current one).
using LevelAction = std::function<std::optional<float>(float current, std::optional<double> data)>;
// One step of 1 % of the track up or down; a gain step across unity lands on 1.0.
LevelAction slider_increment_listener(Curve curve);
LevelAction slider_decrement_listener(Curve curve);
// The number in percent (150 gives 1.5), taken in single precision; none for no number or a
// value that is not finite there.
LevelAction slider_set_value_listener();

// Runs one accessibility action with the number it carried: while the slider's surface is
// current, from the target's level as stored (1.0 for a volume that has none) to set_level as a
// discrete change; re-renders in every case.
void level_accessibility_action(desktop::state::Desktop& desktop, const LevelSlider& slider,
                                const LevelAction& action, std::optional<double> data, Cx& cx);
// The handler the window runs for one action of `slider`, on the Desktop behind `desktop`; made
// while a frame is built (it lives in the frame).
ui::AccessibleActionFn level_action_listener(const ui::WeakEntity<desktop::state::Desktop>& desktop,
                                             const LevelSlider& slider, LevelAction action);

}  // namespace marvek::settings
