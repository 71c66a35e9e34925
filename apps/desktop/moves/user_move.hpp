#pragma once

// Moving another user into a channel: by dragging the user's sidebar row or from the keyboard.
// Only channels the own user may move the user into are chosen; the move command goes out under
// the origin it was started for, and the move ends once the server confirms it, after 3 s, or
// when it goes stale.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/tree/tree.hpp"
#include "moves/drag_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::moves {

inline constexpr auto kConfirmationWait = std::chrono::seconds(3);
inline constexpr float kRowGap = 2.0f;

// One sidebar row as a drop target, in content coordinates.
struct DropTarget {
  std::uint8_t kind = 0;  // 0 channel, 2 user, 3 listener
  std::uint32_t channel = 0;
  float top = 0;
  float bottom = 0;
};

// Row heights of the sidebar's tree rows in px.
struct RowHeights {
  float channel = 28;
  float user = 28;
};

// The rows one after the other from `start_y`, 2 px apart.
std::vector<DropTarget> drop_target_labels(const client::client::ServerEntry& entry,
                                           const std::vector<client::tree::TreeRow>& rows,
                                           float start_y, const RowHeights& heights);

// The sidebar list's box, its scroll offset and its row heights.
struct SidebarGeometry {
  ui::Bounds bounds;
  float scroll_offset = 0;  // 0 at the top, negative further down
  RowHeights heights;
};

// Whether the channel is a valid target for the drag's user ("stay" included).
bool valid_target(const client::client::ServerEntry& entry, const UserDrag& drag,
                  std::uint32_t channel);

bool begin_user_drag(state::Desktop& desktop, std::size_t row, std::uint32_t session,
                     bool by_mouse);
void hover_channel(state::Desktop& desktop, int step);
void refresh_drag_targets(state::Desktop& desktop, const SidebarGeometry& sidebar);
void drop_user(state::Desktop& desktop, ui::Instant now, ui::Context<state::Desktop>& cx);

// The origin's server row while its connection and the dragged user are unchanged.
std::optional<std::size_t> origin_row(const state::Desktop& desktop, const UserOrigin& origin);

// The root view's end of a move: the user left the source channel, the origin went stale, the
// status changed since the drop, or the server kept silent for 3 s; a mouse drag not dropped
// ends when no button is held. True when the move ended.
bool end_finished_move(state::Desktop& desktop, ui::Instant now, bool mouse_held);

// The names the sidebar's handlers use.
inline std::vector<DropTarget> row_spans(const client::client::ServerEntry& entry,
                                         const std::vector<client::tree::TreeRow>& rows,
                                         float start_y, const RowHeights& heights) {
  return drop_target_labels(entry, rows, start_y, heights);
}

}  // namespace marvek::desktop::moves

namespace marvek::desktop {
namespace user_move = moves;
}  // namespace marvek::desktop
