/*
 * Measurements from layout and paint go into cells the caller owns, and another frame is requested
 * when a later render has to act on the new value. The height watch and the composer space queue
 * refresh_next_frame, while the scroll step refreshes the window directly and leaves history
 * loading to a later callback. The drop zone's closures share one PendingDropCell: layout clears
 * it when no drag is active, paint fills it while an outside drag hovers, and the release listener
 * empties it into deliver.
 */
#include "view/steps/pane_steps.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "attachments/attach.hpp"
#include "view/message/row.hpp"
#include "view/timeline/list_handlers.hpp"

namespace marvek::desktop::view {

void refresh_next_frame(ui::Window& window, ui::App&) {
  // Run as a queued step at the start of a frame, the window is already marked for that frame,
  // which redraws everything; from an event it asks for the next one.
  window.refresh();
}

bool watch_message_height(float& cell, std::span<const ui::Bounds> children, ui::Window& window) {
  if (children.empty()) return false;
  // The height is stored on each pass, but a frame follows only a crossing: 300 to 302 queues one,
  // 302 to 400 does not.
  if (!track_content_height(cell, children.front().size.height)) return false;
  window.on_next_frame(refresh_next_frame);
  return true;
}

void timeline_scroll_step(TimelineState& timeline, const ui::ScrollHandle& scroll,
                          const std::optional<ui::WeakEntity<state::Desktop>>& desktop,
                          ui::Window& window) {
  const float offset = scroll.offset().y;
  const float extent = scroll.max_offset().height;
  timeline.metrics = {true, offset, extent};
  // Taking the value out means one paint handles it once; the frame requested below does not try
  // again by itself.
  if (const std::optional<float> target = std::exchange(timeline.pending_offset, std::nullopt)) {
    // Offsets run from 0 at the top down to -extent, so a target of -2000 with an extent of 1000
    // becomes -1000.
    const float clamped = std::max(*target, -extent);
    if (offset == clamped) {
      timeline.target = {};  // reached
    } else {
      window.refresh();
    }
  }
  if (desktop && older_history_due(offset, scroll.bounds().size.height)) {
    window.on_next_frame(
        [weak = *desktop](ui::Window&, ui::App& app) { deferred_load_older(weak, app); });
  }
}

void deferred_load_older(const ui::WeakEntity<state::Desktop>& desktop, ui::App& app) {
  (void)desktop.update(app, [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    if (request_older_history(d)) cx.notify();
  });
}

bool accepts_external_paths(PendingDrop& cell, const ui::ExternalPaths* dragged) {
  if (dragged != nullptr) cell.paths = dragged->paths;
  return true;
}

ui::AnyElement pane_drop_zone(PendingDropCell cell, ui::WeakEntity<state::Desktop> desktop,
                              DeliverPaths deliver) {
  if (!deliver) {
    deliver = [](state::Desktop& d, std::vector<std::filesystem::path> paths,
                 ui::Context<state::Desktop>& cx) {
      attachments::spawn_image_task(d, std::move(paths), cx);
    };
  }
  // The pane's hit area blocks nothing beneath it; a modal backdrop, or anything else drawn over
  // the pane that blocks the pointer, leaves it unhovered, and a drop there is not the pane's.
  return ui::canvas(
             [cell](ui::Bounds bounds, ui::Window& w, ui::App&) {
               // Layout runs before paint, so paths left by a drag that went away without a
               // release are gone before a later click could deliver them.
               if (!w.has_active_drag()) cell->paths.reset();
               return w.insert_hitbox(bounds, false);
             },
             [cell, desktop = std::move(desktop), deliver = std::move(deliver)](
                 ui::Bounds, ui::HitboxId hitbox, ui::Window& w, ui::App&) {
               if (const auto* dragged = w.active_drag<ui::ExternalPaths>();
                   dragged != nullptr && w.is_hovered(hitbox)) {
                 (void)accepts_external_paths(*cell, dragged);
               }
               w.on_mouse_event<ui::MouseUpEvent>([cell, desktop, deliver, hitbox](
                                                      const ui::MouseUpEvent& e,
                                                      ui::DispatchPhase phase, ui::Window& win,
                                                      ui::App& app) {
                 if (phase != ui::DispatchPhase::Bubble || e.button != ui::MouseButton::Left)
                   return;
                 if (!win.is_hovered(hitbox) || !cell->paths) return;
                 std::vector<std::filesystem::path> paths = std::move(*cell->paths);
                 // Moving the vector out leaves the optional engaged, so the reset is what makes a
                 // second release deliver nothing.
                 cell->paths.reset();
                 (void)desktop.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
                   deliver(d, std::move(paths), cx);
                 });
               });
             })
      .absolute()
      .inset(ui::px(0));
}

void measure_composer_row(float& row_cell, std::span<const ui::Bounds> children) {
  if (!children.empty()) row_cell = children.front().size.height + 8.0f;
}

bool update_composer_space(float& space, ui::Bounds canvas, float inset, float row_cell,
                           ui::Window& window) {
  float next = canvas.size.height - 2.0f * inset - std::max(32.0f, row_cell);
  // The negated test also catches a value that is not a number, which a plain next <= 0 would let
  // through.
  if (!(next > 0.0f)) next = 0.0f;
  const float previous = std::exchange(space, next);
  if (previous == next) return false;  // never equal when either is not a number
  window.on_next_frame(refresh_next_frame);
  return true;
}

}  // namespace marvek::desktop::view
