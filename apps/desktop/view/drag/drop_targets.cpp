/*
 * Connects the window's drag events to the drag state kept in the Desktop. The listeners hold the
 * Desktop weakly and go through its update, which gives them the state and a context to notify.
 * Moves refresh the targets from current geometry, a drop hands over to the rail or move code, and
 * cancelling clears both the Desktop's drag and the window's own.
 */
#include "view/drag/drop_targets.hpp"

#include "moves/upkeep.hpp"
#include "moves/user_move.hpp"
#include "rail/rail.hpp"

namespace marvek::desktop::view {

namespace {

// A drag that already has a drop time no longer matches, so later moves and a second drop are
// ignored while it is being finished.
bool names_move(const state::Desktop& d, const moves::UserPayload& p) {
  return d.user_drag && !d.user_drag->dropped_at && d.user_drag->server_id == p.server_id &&
         d.user_drag->session == p.session;
}

}  // namespace

ui::Div rail_list_drop_target(ui::Div list, ui::WeakEntity<state::Desktop> weak) {
  return std::move(list)
      .on_drag_move<rail::RailPayload>([weak](const ui::DragMoveEvent<rail::RailPayload>& e,
                                              ui::Window& w, ui::App& app) {
        (void)weak.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
          if (!d.rail_drag || d.rail_drag->server_id != e.payload.server_id) return;
          // Bounds and scroll offset are read anew on each move, since the list may have scrolled
          // under a resting pointer.
          const rail::RailGeometry rail{d.rail_list_state.bounds(), d.rail_list_state.offset().y};
          rail::update_drag_order(d.rail_drag, d.tile_bumps, rail, false, e.event.position.x,
                                  e.event.position.y, w.now());
          cx.notify();
        });
      })
      .on_drop<rail::RailPayload>([weak](const rail::RailPayload& p, ui::Window&, ui::App& app) {
        (void)weak.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
          rail::drop_server_on_rail(d, p.server_id, cx);
        });
      });
}

ui::Div tree_drop_target(ui::Div tree, ui::WeakEntity<state::Desktop> weak) {
  return std::move(tree)
      .on_drag_move<moves::UserPayload>(
          [weak](const ui::DragMoveEvent<moves::UserPayload>& e, ui::Window&, ui::App& app) {
            (void)weak.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
              // A move not started by mouse keeps its own target; the pointer must not override
              // it.
              if (!names_move(d, e.payload) || !d.user_drag->by_mouse) return;
              d.user_drag->pointer = e.event.position;
              moves::refresh_drag_targets(d, moves::sidebar_geometry(d));
              cx.notify();
            });
          })
      .on_drop<moves::UserPayload>(
          [weak](const moves::UserPayload& p, ui::Window& w, ui::App& app) {
            (void)weak.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
              if (!names_move(d, p)) return;
              // The layout may have changed since the last move event, so the target is worked out
              // again before the drop uses it.
              moves::refresh_drag_targets(d, moves::sidebar_geometry(d));
              moves::drop_user(d, w.now(), cx);
              // If the drop ended the move at once, the window's drag must end too, or its ghost
              // would stay.
              if (!d.user_drag && w.has_active_drag()) {
                w.cancel_drag();
                w.refresh();
              }
            });
          });
}

// Ends one drag per call, the rail's first.
bool cancel_drags(state::Desktop& d, ui::Window& window) {
  if (d.rail_drag) {
    rail::cancel_server_drag(d.rail_drag, d.tile_bumps, d.client.saved_order, false, window.now());
  } else if (d.user_drag) {
    d.user_drag.reset();
  } else {
    return false;
  }
  if (window.has_active_drag()) window.cancel_drag();
  window.refresh();
  return true;
}

}  // namespace marvek::desktop::view
