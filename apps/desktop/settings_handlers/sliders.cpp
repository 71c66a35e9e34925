/*
 * Turns pointer positions, keys and accessibility actions into levels and hands them to set_level.
 * A press opens a hold, moves update the level while that hold lasts, and end_level_drag closes
 * it, publishes once and starts the flush task. Keys and accessibility actions skip the hold and
 * count as discrete changes. Changes are applied only after surface_current accepts the slider's
 * surface, whereas ending a drag does not ask, so a drag can still end after its menu has closed.
 */
#include "settings_handlers/sliders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "levels/levels.hpp"
#include "state/lifecycle.hpp"
#include "state/saves.hpp"

namespace marvek::settings {

namespace state = desktop::state;

namespace {

// Measures the distance from unity in decibels, so the snap zone is about 0.944 to 1.059: 1.05 is
// 0.42 dB away and becomes 1.0, 1.07 is 0.59 dB away and stays. The test for a positive value
// keeps zero out of the logarithm.
float gain_snap(float v) {
  if (v > 0.0f && std::fabs(20.0f * std::log10(v)) < kUnitySnapDb) return 1.0f;
  return v;
}

// The inverse of curve_point; the two must change together or steps would drift. On the gain curve
// 1.0 lies at cbrt(1/4), about 0.63 of the track.
float track_position(Curve curve, float value) {
  switch (curve) {
    case Curve::Gain:
      return std::cbrt(value / 4.0f);
    case Curve::Cubic:
      return std::cbrt(value);
    case Curve::Linear:
      break;
  }
  return value;
}

// Without the unity snap, which is for the pointer only: a step from 1.0 has to leave it.
float curve_point(Curve curve, float p) {
  // The cube gives quiet levels more of the track: on the gain curve position 0.5 is 0.5 and 0.75
  // is already 1.6875.
  switch (curve) {
    case Curve::Gain:
      return 4.0f * p * p * p;
    case Curve::Cubic:
      return p * p * p;
    case Curve::Linear:
      break;
  }
  return p;
}

}  // namespace

float curve_max(Curve curve) { return curve == Curve::Gain ? kMaxVolume : 1.0f; }

float curve_value(Curve curve, float p) {
  const float v = curve_point(curve, p);
  return curve == Curve::Gain ? gain_snap(v) : v;
}

float position_to_value(Curve curve, float pointer_x, float left, float width) {
  // At least one pixel, so a slider narrower than its two insets divides by neither zero nor a
  // negative width. With left 10 and width 170 the usable track is 154 pixels from 18, and a
  // pointer at 95 gives 0.5.
  const float w = std::max(width - 2 * kTrackInset, 1.0f);
  const float p = (pointer_x - left - kTrackInset) / w;
  // Catches infinities as well as NaN, so it has to come before the end test, which would turn
  // positive infinity into the maximum.
  if (!std::isfinite(p)) return 0.0f;
  if (p >= 1.0f) return curve_max(curve);
  return curve_value(curve, std::max(p, 0.0f));
}

float step_level(Curve curve, float step_percent, float value) {
  // std::clamp passes NaN through, so it is replaced first.
  if (std::isnan(value)) value = 0.0f;
  value = std::clamp(value, 0.0f, curve_max(curve));
  const float from = track_position(curve, value);
  const float to = std::clamp(from + step_percent * 0.01f, 0.0f, 1.0f);
  // The strict comparisons let a value of exactly 1.0 leave unity in either direction. From 0.9 a
  // step of 10 goes from about 0.608 to 0.708, past 0.63, and stops at 1.0. This comes before the
  // end tests, so even a full step down from 2.0 stops at unity and not at 0.
  if (curve == Curve::Gain) {
    const float unity = track_position(Curve::Gain, 1.0f);
    if ((value < 1.0f && to >= unity) || (value > 1.0f && to <= unity)) return 1.0f;
  }
  // Returns the ends as exact values, without rounding from the curve.
  if (to <= 0.0f) return 0.0f;
  if (to >= 1.0f) return curve_max(curve);
  return curve_point(curve, to);
}

bool surface_current(const state::Desktop& desktop, const HoldOrigin& surface) {
  // The opening count tells one opening from the next, so a slider drawn in an earlier opening is
  // refused even though a settings window is open again.
  if (surface.kind == 1) return desktop.settings_open && desktop.settings_open_count == surface.id;
  // The context menu's owner knows whether that menu is still open.
  return desktop.calls.level_hold_current && desktop.calls.level_hold_current(desktop, surface);
}

float current_level(const state::Desktop& desktop, const LevelTarget& target) {
  return std::visit(
      [&](const auto& t) -> float {
        using T = std::decay_t<decltype(t)>;
        // Uses find because the Desktop is const and a read must not create an entry.
        const auto lookup = [](const auto& map, const auto& key) {
          const auto it = map.find(key);
          return it == map.end() ? 1.0f : it->second;
        };
        if constexpr (std::is_same_v<T, UserVolume>) {
          return lookup(desktop.settings.user_volumes, t.key);
        } else if constexpr (std::is_same_v<T, SessionVolume>) {
          return lookup(desktop.session_volumes, t.key);
        } else if constexpr (std::is_same_v<T, ServerVolume>) {
          return lookup(desktop.settings.server_volumes, t.key);
        } else if constexpr (std::is_same_v<T, VoiceActivitySensitivity>) {
          // The last branch takes every remaining kind of target, so a new kind needs its own
          // branch or it reads the sound volume.
          return desktop.settings.audio.vad_sensitivity;
        } else {
          return desktop.settings.sound_volume;
        }
      },
      target);
}

void slider_press(state::Desktop& desktop, const LevelSlider& slider, float pointer_x, float left,
                  float width, Cx& cx) {
  const float value = position_to_value(slider.curve, pointer_x, left, width);
  if (surface_current(desktop, slider.surface)) {
    // The hold comes first: slider_move applies nothing without one for the same target. The
    // `true` passed to set_level marks the change as part of a drag.
    begin_level_hold(desktop, LevelHold{slider.surface, slider.target}, cx);
    set_level(desktop, value, slider.target, true, cx);
  }
  cx.notify();
}

void slider_move(state::Desktop& desktop, const LevelSlider& slider,
                 const std::optional<LevelHold>& payload, bool left_held, float pointer_x,
                 float left, float width, Cx& cx) {
  // Both origin and target must match, since the same target may be shown on two surfaces at once.
  if (!payload || payload->origin != slider.surface || payload->target != slider.target) return;
  // A move with the button up means the release was not seen here, so it ends the drag. The
  // pointer position of that move is not applied.
  if (left_held) {
    const auto& hold = desktop.settings_flush.hold;
    if (surface_current(desktop, slider.surface) && hold && hold->target == slider.target) {
      set_level(desktop, position_to_value(slider.curve, pointer_x, left, width), slider.target,
                true, cx);
    }
  } else {
    (void)end_level_drag(desktop, slider.target, cx);
  }
  cx.notify();
}

bool end_level_drag(state::Desktop& desktop, const LevelTarget& target, Cx& cx) {
  auto& hold = desktop.settings_flush.hold;
  // Makes ending repeatable: once a move has ended the drag, a later release finds no hold and
  // does nothing.
  if (!hold || hold->target != target) return false;
  hold.reset();
  state::publish_settings_to_runtime(desktop, true, false, cx.app().now());
  desktop.settings_flush.settings_last_publish = cx.app().now();
  // The publish above already carried the latest level, so none is left pending.
  desktop.settings_flush.settings_publish_pending = false;
  // The flush task saves once the deferred delay after the last change has passed.
  state::spawn_settings_task(desktop, cx);
  return true;
}

void slider_release(state::Desktop& desktop, const LevelSlider& slider, Cx& cx) {
  if (end_level_drag(desktop, slider.target, cx)) cx.notify();
}

bool slider_key(state::Desktop& desktop, const LevelSlider& slider, std::string_view key,
                const ui::Modifiers& modifiers, Cx& cx) {
  if (modifiers.any()) return false;
  std::optional<float> step;
  std::optional<float> absolute;
  if (key == "left" || key == "down") {
    step = -1.0f;
  } else if (key == "right" || key == "up") {
    step = 1.0f;
  } else if (key == "pagedown") {
    step = -10.0f;
  } else if (key == "pageup") {
    step = 10.0f;
  } else if (key == "home") {
    absolute = 0.0f;
  } else if (key == "end") {
    absolute = curve_max(slider.curve);
  } else if (key == "0" || key == "delete") {
    absolute = slider.default_value;
  } else {
    return false;
  }
  if (surface_current(desktop, slider.surface)) {
    // One of `step` and `absolute` is set by now, as any other key has returned. A step starts
    // from the stored level, not from the one captured at drawing.
    const float value =
        step ? step_level(slider.curve, *step, current_level(desktop, slider.target)) : *absolute;
    set_level(desktop, value, slider.target, false, cx);
  }
  cx.notify();
  return true;
}

void volume_slider_changed(state::Desktop& desktop, const HoldOrigin& panel,
                           const LevelTarget& target, const VolumeFunction& value, Cx& cx) {
  if (surface_current(desktop, panel)) {
    const float now = current_level(desktop, target);
    // With no new value the current one is set again, which leaves nothing to save.
    set_level(desktop, value(now).value_or(now), target, false, cx);
  }
  cx.notify();
}

LevelAction slider_increment_listener(Curve curve) {
  return [curve](float current, std::optional<double>) -> std::optional<float> {
    return step_level(curve, 1, current);
  };
}

LevelAction slider_decrement_listener(Curve curve) {
  return [curve](float current, std::optional<double>) -> std::optional<float> {
    return step_level(curve, -1, current);
  };
}

// Does not limit the number to a curve: 150 gives 1.5 even for a linear target, and the limit is
// applied further on. The comparison is negated because NaN fails it and so is refused too.
LevelAction slider_set_value_listener() {
  return [](float, std::optional<double> data) -> std::optional<float> {
    // Not finite, or beyond the float range, where the number in single precision is infinite
    // (and the cast undefined).
    if (!data || !(std::fabs(*data) <= std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*data) / 100.0f;
  };
}

void level_accessibility_action(state::Desktop& desktop, const LevelSlider& slider,
                                const LevelAction& action, std::optional<double> data, Cx& cx) {
  // Capturing by reference works because the function is called before this call returns.
  volume_slider_changed(
      desktop, slider.surface, slider.target, [&](float current) { return action(current, data); },
      cx);
}

ui::AccessibleActionFn level_action_listener(const ui::WeakEntity<state::Desktop>& desktop,
                                             const LevelSlider& slider, LevelAction action) {
  // The handler runs after this function has returned, so it owns copies of the slider and the
  // action. The weak handle does not keep the Desktop alive.
  return [desktop, slider, action = std::move(action)](std::optional<double> data, ui::Window&,
                                                       ui::App& app) {
    (void)desktop.update(app, [&](state::Desktop& d, Cx& cx) {
      level_accessibility_action(d, slider, action, data, cx);
    });
  };
}

}  // namespace marvek::settings
