#pragma once

// Live levels: volume and sensitivity sliders apply their value at once, publish it to the
// client runtime (the sensitivity at most every 100 ms) and leave the saving to the settings
// flush task (state/lifecycle), which never saves while a slider is held.

#include "levels/flush_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

inline constexpr float kMaxVolume = 4.0f;

// Applies one level value. A value that is not a number is ignored; others are clamped (0..4
// for the volumes, 0..1 for the sensitivity and the sound volume). An unchanged effective
// value does nothing. With `defer` the save waits until 500 ms after this change.
void set_level(desktop::state::Desktop& desktop, float value, const LevelTarget& target, bool defer,
               ui::Context<desktop::state::Desktop>& cx);

// A slider's drag begins: any earlier hold is flushed at once, then `hold` holds the saving.
void begin_level_hold(desktop::state::Desktop& desktop, LevelHold hold,
                      ui::Context<desktop::state::Desktop>& cx);

// A released slider ends its drag: only when `drag` is the hold in place, which then ends with
// what it held back published and saved at once. Whether it was the active drag.
bool end_level_drag(desktop::state::Desktop& desktop, const LevelHold& drag, ui::Instant now);

// The listener that ends any drag, active or not: whatever is pending is published and saved.
void on_level_drag_cancel(desktop::state::Desktop& desktop, ui::Instant now);

}  // namespace marvek::settings
