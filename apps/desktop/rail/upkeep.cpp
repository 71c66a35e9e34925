/*
 * Runs once per frame with the order of its steps mattering: a stale or abandoned drag is ended
 * first, so the pressed mark, the pruning and the autoscroll all see the settled state. It
 * requests another frame while slides remain or the list has scrolled.
 */
#include "rail/upkeep.hpp"

#include <algorithm>
#include <chrono>

#include "rail/rail.hpp"
#include "view/helpers.hpp"

namespace marvek::desktop::rail {

namespace {

// Seconds since the last step, 0 for none or a clock that went back, at most 0.05 s.
float step_seconds(std::optional<ui::Instant>& tick, ui::Instant now) {
  float dt = 0;
  if (tick && now > *tick) dt = std::chrono::duration<float>(now - *tick).count();
  tick = now;
  return std::min(dt, view::kAutoscrollMaxStep);
}

}  // namespace

void keep_rail_drag(state::Desktop& d, ui::Window& window, ui::Instant now) {
  constexpr bool kNoAnimation = false;
  const std::vector<std::string>& saved = d.client.saved_order;
  if (d.rail_drag) {
    if (saved != d.rail_drag->start_order) {
      cancel_server_drag(d.rail_drag, d.tile_bumps, saved, kNoAnimation, now);
      if (window.has_active_drag()) {
        // The window's drag is still active here, and without the cancel it would go on carrying
        // an icon that has no record.
        window.cancel_drag();
        window.refresh();
      }
    } else if (!window.has_active_drag()) {
      // Released somewhere other than the rail: the tiles slide back.
      cancel_server_drag(d.rail_drag, d.tile_bumps, saved, kNoAnimation, now);
    }
  }
  std::optional<std::string>& pressed = d.tile_marks.pressed_server;
  if (!d.rail_drag) {
    pressed.reset();
  } else if (pressed != d.rail_drag->server_id) {
    pressed = d.rail_drag->server_id;
  }
  prune_slides(d.tile_bumps, now);

  if (d.rail_drag) {
    // Measured even before the first move, so that the time spent waiting is not counted in the
    // first scroll step.
    const float dt = step_seconds(d.rail_drag->last_frame, now);
    if (d.rail_drag->moved) {
      const ui::Point pointer = d.rail_drag->pointer;
      if (view::drag_autoscroll(d.rail_list_state, pointer, dt)) {
        const RailGeometry rail{d.rail_list_state.bounds(), d.rail_list_state.offset().y};
        // A resting pointer sends no moves, so its last position is applied again to the scrolled
        // list.
        update_drag_order(d.rail_drag, d.tile_bumps, rail, kNoAnimation, pointer.x, pointer.y, now);
        window.refresh();
      }
    }
  }
  if (!d.tile_bumps.empty()) window.refresh();
}

}  // namespace marvek::desktop::rail
