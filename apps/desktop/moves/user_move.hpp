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
  // The channel the row belongs to: its own for a channel row, else the nearest channel row's
  // above it; none before the first channel row.
  bool has_channel = false;
  std::uint32_t channel = 0;
  float top = 0;
  float bottom = 0;
};

// Row heights of the sidebar's tree rows in px.
struct RowHeights {
  float channel = 32;
  float user = 30;
  float listener = 26;
};

// The rows one after the other from `start_y`; each row's bottom takes the 2 px gap below it.
std::vector<DropTarget> drop_target_labels(const client::client::ServerEntry& entry,
                                           const std::vector<client::tree::TreeRow>& rows,
                                           float start_y, const RowHeights& heights);

// The sidebar list's box, its scroll offset and its row heights.
struct SidebarGeometry {
  ui::Bounds bounds;
  float scroll_offset = 0;  // 0 at the top, negative further down
  RowHeights heights;
  float rows_top = 0;  // where the tree's rows begin in the list's content
};

// Whether the channel is a valid target for the drag's user ("stay" included).
bool valid_target(const client::client::ServerEntry& entry, const UserDrag& drag,
                  std::uint32_t channel);

bool begin_user_drag(state::Desktop& desktop, std::size_t row, std::uint32_t session,
                     bool by_mouse);
void hover_channel(state::Desktop& desktop, int step);
void refresh_drag_targets(state::Desktop& desktop, const SidebarGeometry& sidebar);
void drop_user(state::Desktop& desktop, ui::Instant now, ui::Context<state::Desktop>& cx);
// A click on a channel row while a move started from the menu runs: a channel the user may be
// moved into is chosen and the move sent, as Enter does after the keys chose it (the menu is
// reached by the mouse too, and the lit channels invite a click). False, changing nothing, when
// the click is not the move's: no such move, another server, or no target channel. Once sent,
// a click on the chosen channel (a double-click's second) is the move's and does nothing.
bool click_channel(state::Desktop& desktop, std::size_t row, std::uint32_t channel, ui::Instant now,
                   ui::Context<state::Desktop>& cx);

// The origin's server row while its connection and the dragged user are unchanged.
std::optional<std::size_t> origin_row(const state::Desktop& desktop, const UserOrigin& origin);

// The root view's end of a move: the user left the source channel, the origin went stale, the
// status changed since the drop, or the server kept silent for 3 s; a mouse drag not dropped
// ends when no button is held. True when the move ended.
bool end_finished_move(state::Desktop& desktop, ui::Instant now, bool mouse_held);

// One row of the tree for the drop test and the row slides: kind 0 channel, 1 user,
// 2 listener; `bottom` takes the 2 px gap below the row.
struct RowSpan {
  std::uint32_t kind = 0;
  std::uint32_t id = 0;  // channel id, or the session
  std::uint32_t key_channel = 0;
  float top = 0;
  float bottom = 0;
  std::uint32_t channel = 0;
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};
inline constexpr float kChannelRowHeight = 32.0f;
inline constexpr float kUserRowHeight = 30.0f;
inline constexpr float kListenerRowHeight = 26.0f;

// The rows of `rows` (built from `entry`) one after the other from `start_y`.
std::vector<RowSpan> row_spans(const std::vector<client::tree::TreeRow>& rows,
                               const client::client::ServerEntry& entry, float start_y);
// The span with top <= y < bottom, if any.
const RowSpan* span_at(const std::vector<RowSpan>& spans, float y);

}  // namespace marvek::desktop::moves

namespace marvek::desktop {
namespace user_move = moves;
}  // namespace marvek::desktop
