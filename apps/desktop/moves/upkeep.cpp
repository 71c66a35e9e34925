/*
 * Runs once per frame for a user move: it first drops a move that no longer holds, then sends
 * permission queries, then updates row slides, and finally scrolls the sidebar and asks for
 * another frame if something is still in motion. The later steps read d.user_drag, so ending a
 * stale move must stay first. What has to survive between frames (the last row places, the last
 * scroll time, whether a move existed) sits in d.move_upkeep.
 */
#include "moves/upkeep.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>

#include "client/chat/checks.hpp"
#include "client/tree/tree.hpp"
#include "moves/user_move.hpp"
#include "view/helpers.hpp"

namespace marvek::desktop::moves {

namespace {

using client::client::ServerEntry;
using client::tree::ChannelRow;
using client::tree::TreeRow;

std::optional<std::size_t> row_of(const state::Desktop& d, std::string_view id) {
  for (std::size_t i = 0; i < d.client.servers.size(); ++i) {
    if (d.client.servers[i].id == id) return i;
  }
  return std::nullopt;
}

// Channels whose permissions are known need no query.
bool excluded(const ServerEntry& entry, std::uint32_t channel) {
  return entry.channel_permissions.contains(channel);
}

// A time before the clock's epoch becomes 0, since casting a negative count to unsigned would wrap
// to a huge value.
std::uint64_t ms_of(ui::Instant now) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Seconds since the previous call, which then becomes `now`. The first call, or a clock that did
// not advance, gives 0; a long pause between frames is cut to the maximum step so the list does
// not jump.
float step_seconds(std::optional<ui::Instant>& tick, ui::Instant now) {
  float dt = 0;
  if (tick && now > *tick) dt = std::chrono::duration<float>(now - *tick).count();
  tick = now;
  return std::min(dt, view::kAutoscrollMaxStep);
}

// Step 1 to 3: whether the move is still wanted.
bool move_lasts(const state::Desktop& d, const UserDrag& drag, ui::Window& window,
                ui::Instant now) {
  const auto row = origin_row(d, drag.origin);
  if (!row || d.client.servers[*row].id != drag.server_id) return false;
  const ServerEntry& entry = d.client.servers[*row];
  const auto user = entry.users.find(drag.session);
  // Arrival in the target channel ends the move here too: any channel other than the source will
  // do.
  if (user == entry.users.end() || user->second.channel != drag.source_channel) return false;
  // A dropped move is judged by its wait alone, before the framework drag is looked at, because
  // the drop already ended that drag.
  if (drag.dropped_at) {
    const auto waited = now > *drag.dropped_at ? now - *drag.dropped_at : ui::Duration::zero();
    // Exactly 3 s after the drop still counts as waiting, 3.001 s does not. Any revision change
    // since the drop ends the wait, whatever caused it.
    return waited <= kConfirmationWait && entry.revision == drag.dropped_revision;
  }
  return !drag.by_mouse || window.has_active_drag();
}

// The selected server's row with its selected conversation, if both exist.
std::optional<std::size_t> selected_row(const state::Desktop& d) {
  if (!d.client.selected_server) return std::nullopt;
  const auto row = row_of(d, *d.client.selected_server);
  if (!row) return std::nullopt;
  if (d.client.servers[*row].find_conversation(d.client.selected_conversation) == nullptr) {
    return std::nullopt;
  }
  return row;
}

// Compares the rows' tops with those of the previous frame and starts a slide for each row that
// shifted. The tree is built with the dragged user already in the target channel, so the rows make
// room before the server answers.
void slide_rows(state::Desktop& d, std::size_t row, bool was_active, ui::Instant now) {
  constexpr bool kNoAnimation = false;
  const ServerEntry& entry = d.client.servers[row];
  std::optional<client::tree::MovePreview> preview;
  if (d.user_drag && d.user_drag->server_id == entry.id && d.user_drag->has_target) {
    preview = client::tree::MovePreview{d.user_drag->session, d.user_drag->target_channel};
  }
  std::vector<MoveUpkeep::RowTop> rows;
  for (const RowSpan& s : row_spans(client::tree::build_channel_tree(entry, preview), entry, 0)) {
    rows.push_back({s.kind, s.id, s.key_channel, s.top});
  }
  auto& snapshot = d.move_upkeep.sidebar_row_snapshot;
  auto key_of = [](const MoveUpkeep::RowTop& r) {
    return view::RowSlideKey{r.kind, r.id, r.key_channel};
  };
  // The first frame of a move has no snapshot and only stores one. `was_active` covers the frame
  // after the end, when the rows slide back from the preview.
  if ((d.user_drag || was_active) && snapshot && snapshot->first == entry.id &&
      snapshot->second != rows) {
    std::map<view::RowSlideKey, float> old;
    for (const auto& r : snapshot->second) old.emplace(key_of(r), r.top);
    for (const auto& r : rows) {
      const auto was = old.find(key_of(r));
      // A row that was not laid out last frame has no place to slide from.
      if (was == old.end()) continue;
      const view::RowSlideKey key = key_of(r);
      // The slide starts where the row is drawn now: what is left of a running slide plus the
      // shift. A row going from 34 to 66 gets 34 - 66 = -32, so it is first drawn at 34; with -10
      // still left it gets -42.
      const float amplitude =
          view::row_slide_offset(d.row_slides, key.kind, key.a, key.b, now) + (was->second - r.top);
      if (!kNoAnimation && std::fabs(amplitude) >= 0.05f) {
        d.row_slides.insert_or_assign(key, view::RowSlide{now, amplitude});
      } else {
        d.row_slides.erase(key);
      }
    }
  }
  snapshot.emplace(entry.id, std::move(rows));
}

}  // namespace

void query_channel_permissions(state::Desktop& d, std::size_t row,
                               const std::vector<std::uint32_t>& channels, std::uint64_t now_ms) {
  for (const std::uint32_t channel : channels) {
    // The index is checked and the entry looked up again for each channel, so no reference is kept
    // across a send.
    if (row >= d.client.servers.size()) return;
    ServerEntry& entry = d.client.servers[row];
    if (!client::chat::should_query_channel_permissions(entry, channel, now_ms)) continue;
    if (!d.client_handle) continue;
    (void)d.client_handle->send_client_command(
        entry.id, client::native::client_command::QueryPermissions{channel});
  }
}

SidebarGeometry sidebar_geometry(const state::Desktop& d) {
  SidebarGeometry g;
  g.bounds = d.sidebar_list_state.bounds();
  g.scroll_offset = d.sidebar_list_state.offset().y;
  g.rows_top = *d.move_upkeep.tree_rows_top;
  return g;
}

void keep_user_move(state::Desktop& d, ui::Window& window, ui::Instant now) {
  if (d.user_drag && !move_lasts(d, *d.user_drag, window, now)) d.user_drag.reset();
  const std::uint64_t now_ms = ms_of(now);

  if (d.user_drag && !d.user_drag->requests_sent) {
    // Set before the lookup and the sends, so a move whose queries are refused does not repeat
    // this pass on the next frame.
    d.user_drag->requests_sent = true;
    if (const auto row = row_of(d, d.user_drag->server_id)) {
      const ServerEntry& entry = d.client.servers[*row];
      std::vector<std::uint32_t> channels;
      for (const TreeRow& r : client::tree::build_channel_tree(entry)) {
        const auto* channel = std::get_if<ChannelRow>(&r);
        if (channel == nullptr || channel->conversation_index >= entry.conversations.size()) {
          continue;
        }
        const std::uint32_t id = entry.conversations[channel->conversation_index].target.id;
        if (excluded(entry, id)) continue;
        channels.push_back(id);
        // The tree's order decides who gets a query when more than 128 channels are unknown: the
        // topmost ones.
        if (channels.size() == kRequestPassLimit) break;
      }
      query_channel_permissions(d, *row, channels, now_ms);
    }
  }

  const std::optional<std::size_t> selected = selected_row(d);
  if (selected) {
    const ServerEntry& entry = d.client.servers[*selected];
    std::vector<std::uint32_t> channels;
    for (const auto& [session, user] : entry.users) {
      if (excluded(entry, user.channel)) continue;
      channels.push_back(user.channel);
      if (channels.size() == kRequestPassLimit) break;
    }
    // Users often share a channel; sorting puts equal ids side by side, which std::unique needs to
    // drop the repeats.
    std::ranges::sort(channels);
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    query_channel_permissions(d, *selected, channels, now_ms);
  }

  // Reads last frame's state and stores this frame's in one step. It has to follow the reset at
  // the top, or a move ended in this frame would still count as active.
  const bool was_active =
      std::exchange(d.move_upkeep.user_move_was_active, d.user_drag.has_value());
  // Rows slide only while a move lasts and in the frame after it: the tree is laid out for the
  // slides only then, not on every frame of a big server (a talking user redraws many a second).
  if (selected && (d.user_drag || was_active)) {
    slide_rows(d, *selected, was_active, now);
  } else {
    // Without this, the next move would compare its rows with places from an earlier one and slide
    // them for no reason.
    d.move_upkeep.sidebar_row_snapshot.reset();
  }
  // Runs with or without a move, so a slide outliving its move still ends after 220 ms; a leftover
  // entry would keep the refresh below going forever.
  std::erase_if(d.row_slides, [&](const auto& e) {
    return now - e.second.start >= std::chrono::milliseconds(220);
  });

  // Taken on every frame, even with no scrolling, so that the first scroll step covers one frame
  // and not the time since the last drag.
  const float dt = step_seconds(d.move_upkeep.sidebar_scroll_tick, now);
  bool scrolled = false;
  if (d.user_drag && !d.user_drag->dropped_at && d.user_drag->pointer) {
    scrolled = view::drag_autoscroll(d.sidebar_list_state, *d.user_drag->pointer, dt);
    // The rows moved under a pointer that may be still, so the target is worked out again with the
    // new scroll offset.
    if (scrolled) refresh_drag_targets(d, sidebar_geometry(d));
  }
  // Scrolling and slides advance only when a frame is drawn, so they request the next one
  // themselves.
  if (scrolled || !d.row_slides.empty()) window.refresh();
}

}  // namespace marvek::desktop::moves
