/*
 * Applies slider values to a copy of the settings, publishes the result to the client runtime and
 * leaves the saving to a task. Every change goes through set_level; the hold functions mark a
 * drag, and flush_settings_now settles it on release, on cancel or when another drag begins. They
 * all meet in desktop.settings_flush, which records what is still to be saved or published.
 */
#include "levels/levels.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "session/config/managed.hpp"
#include "session/settings/normalize.hpp"
#include "state/lifecycle.hpp"
#include "state/saves.hpp"

namespace marvek::settings {

namespace state = desktop::state;

void set_level(state::Desktop& desktop, float value, const LevelTarget& target, bool defer,
               ui::Context<state::Desktop>& cx) {
  // std::clamp would let a NaN through.
  if (std::isnan(value)) return;
  // Relies on the variant order: indices 3 and 4 are the sensitivity and the sound volume, so a
  // new target placed before them shifts the range check.
  const bool unit_range = target.index() >= 3;
  value = std::clamp(value, 0.0f, unit_range ? 1.0f : kMaxVolume);
  session::settings::ClientSettings copy = desktop.settings;
  std::map<std::uint64_t, float> session_volumes = desktop.session_volumes;
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, UserVolume>) {
          copy.user_volumes[t.key] = value;
        } else if constexpr (std::is_same_v<T, SessionVolume>) {
          session_volumes[t.key] = value;
        } else if constexpr (std::is_same_v<T, ServerVolume>) {
          copy.server_volumes[t.key] = value;
        } else if constexpr (std::is_same_v<T, VoiceActivitySensitivity>) {
          copy.audio.vad_sensitivity = value;
        } else {
          copy.sound_volume = value;
        }
      },
      target);
  session::settings::ClientSettings effective = session::config::effective_settings(
      desktop.config, session::settings::normalize_settings(std::move(copy)));
  // Compared after normalising and the managed configuration, so a value these turn back into the
  // current one marks nothing dirty.
  if (effective == desktop.settings && session_volumes == desktop.session_volumes) return;
  desktop.settings = std::move(effective);
  desktop.session_volumes = std::move(session_volumes);

  SettingsFlush& flush = desktop.settings_flush;
  const ui::Instant now = cx.app().now();
  flush.settings_dirty = true;
  if (defer) flush.settings_save_after = now;
  bool publish = true;
  if (std::holds_alternative<VoiceActivitySensitivity>(target)) {
    // Only the sensitivity is throttled; every other level is published on each change.
    if (flush.settings_last_publish &&
        !state::at_least_elapsed(*flush.settings_last_publish, now, state::kPublishInterval)) {
      // A change 30 ms after the last publication waits here for the settings task.
      flush.settings_publish_pending = true;
      publish = false;
    } else {
      flush.settings_last_publish = now;
      flush.settings_publish_pending = false;
    }
  } else if (std::exchange(flush.settings_publish_pending, false)) {
    // The whole record goes out with this change, including a sensitivity held back earlier, so
    // the throttle starts anew from now.
    flush.settings_last_publish = now;
  }
  state::publish_settings_to_runtime(desktop, publish, false, now);
  state::spawn_settings_task(desktop, cx);
  cx.notify();
}

void begin_level_hold(state::Desktop& desktop, LevelHold hold, ui::Context<state::Desktop>& cx) {
  // Comes before the new hold is stored, as the flush also ends the hold in place.
  if (desktop.settings_flush.hold) state::flush_settings_now(desktop, cx.app().now());
  desktop.settings_flush.hold = std::move(hold);
  state::spawn_settings_task(desktop, cx);
}

bool end_level_drag(state::Desktop& desktop, const LevelHold& drag, ui::Instant now) {
  if (!desktop.settings_flush.hold || !(*desktop.settings_flush.hold == drag)) return false;
  state::flush_settings_now(desktop, now);
  return true;
}

void on_level_drag_cancel(state::Desktop& desktop, ui::Instant now) {
  state::flush_settings_now(desktop, now);
}

}  // namespace marvek::settings
