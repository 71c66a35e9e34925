/*
 * Carries the move of another user from start to end in the desktop's single `user_drag` slot.
 * begin_user_drag fills it, hover_channel and refresh_drag_targets change the chosen channel,
 * drop_user or click_channel sends the move, and end_finished_move clears it. Servers, users and
 * permissions may change between these steps, so each one finds the server again by id, and
 * origin_row compares generation, sessions and stamp before a move is sent. While `has_target` is
 * false the choice is the source channel, which means staying. The layout functions turn tree rows
 * into touching y ranges, from which the row under the pointer is found.
 */
#include "moves/user_move.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "client/chat/checks.hpp"
#include "client/client/status.hpp"
#include "client/events/rules.hpp"
#include "client/native/scope/action_scope.hpp"

namespace marvek::desktop::moves {

namespace {

using client::client::ServerEntry;
using client::tree::ChannelRow;
using client::tree::ListenerRow;
using client::tree::TreeRow;
using client::tree::UserRow;

// The per-frame upkeep ends a move whose server kept silent, but nothing else may draw a frame:
// the view is woken once the wait is over, so that the move's preview goes.
ui::Task<void> wake_after_confirmation_wait(ui::WeakEntity<state::Desktop> desktop,
                                            ui::AsyncApp app) {
  // The extra millisecond matters because end_finished_move wants strictly more than the wait to
  // have passed: a wake at exactly 3000 ms could find the move still running, with no later frame
  // due.
  co_await ui::sleep_for(kConfirmationWait + std::chrono::milliseconds(1));
  (void)app.update(desktop, [](state::Desktop&, ui::Context<state::Desktop>& cx) { cx.notify(); });
}

// A row is only a position in the server list, so a drag keeps the server's id and looks the row
// up anew at each step.
std::optional<std::size_t> server_row(const state::Desktop& desktop, std::string_view id) {
  for (std::size_t i = 0; i < desktop.client.servers.size(); ++i) {
    if (desktop.client.servers[i].id == id) return i;
  }
  return std::nullopt;
}

// None is an empty optional and not 0, since 0 is the root channel's id and a valid target.
std::optional<std::uint32_t> channel_of(const ServerEntry& entry, const TreeRow& row) {
  const auto* channel = std::get_if<ChannelRow>(&row);
  if (channel == nullptr || channel->conversation_index >= entry.conversations.size()) {
    return std::nullopt;
  }
  const auto& conversation = entry.conversations[channel->conversation_index];
  if (conversation.target.kind != client::client::ConversationTarget::Kind::Channel) {
    return std::nullopt;
  }
  return conversation.target.id;
}

// `target_channel` counts only together with `has_target`: refresh_drag_targets clears the flag
// and leaves the old id in place.
std::uint32_t current_choice(const UserDrag& drag) {
  return drag.has_target ? drag.target_channel : drag.source_channel;
}

// The channel row under content y, if any.
std::optional<std::uint32_t> channel_at(const ServerEntry& entry, const std::vector<TreeRow>& rows,
                                        float y, const RowHeights& heights) {
  // The layout starts at 0, so y must already be relative to the first tree row. The ranges touch,
  // so a y in the gap below a row still hits that row.
  for (const DropTarget& target : drop_target_labels(entry, rows, 0, heights)) {
    // Every row belongs to a channel: a drop onto a user or listener row targets
    // the channel it stands under. Rows above the first channel row belong to none.
    if (target.top <= y && y < target.bottom) {
      if (!target.has_channel) return std::nullopt;
      return target.channel;
    }
  }
  return std::nullopt;
}

// The move's authority: the own user acting on the dragged user and the channels the move
// concerns, with the stamps they had.
client::native::ActionScope move_scope(const ServerEntry& entry, const UserOrigin& origin) {
  // The actor's stamp is read when the scope is built, at the drop, while the dragged user's stamp
  // dates from the start of the drag.
  client::native::ActionScope scope;
  if (const client::client::UserRecord* own = client::client::rules::own_user(entry)) {
    scope.actor_session = *entry.own_session;
    scope.actor_authority = own->stamp;
  }
  scope.allowed_users.emplace_back(origin.session, origin.user_stamp);
  scope.allowed_channels = origin.channels;
  return scope;
}

}  // namespace

std::vector<DropTarget> drop_target_labels(const ServerEntry& entry,
                                           const std::vector<TreeRow>& rows, float start_y,
                                           const RowHeights& heights) {
  std::vector<DropTarget> out;
  out.reserve(rows.size());
  float y = start_y;
  // The nearest channel row above: a user or listener row belongs to it (with a move preview,
  // the previewed user stands under the preview channel).
  std::optional<std::uint32_t> current;
  // With the default heights and a start of 0, a channel row spans 0 to 34 and a user row after it
  // 34 to 66.
  for (const TreeRow& row : rows) {
    DropTarget target;
    float height = heights.user;
    if (std::holds_alternative<ChannelRow>(row)) {
      height = heights.channel;
      // A channel row that yields no channel clears `current`, so the rows under it get no target
      // instead of the previous channel's.
      current = channel_of(entry, row);
    } else if (std::holds_alternative<UserRow>(row)) {
      target.kind = 2;
    } else {
      target.kind = 3;
      height = heights.listener;
    }
    if (current) {
      target.has_channel = true;
      target.channel = *current;
    }
    target.top = y;
    target.bottom = y + height + kRowGap;
    out.push_back(target);
    y = target.bottom;
  }
  return out;
}

std::vector<RowSpan> row_spans(const std::vector<TreeRow>& rows, const ServerEntry& entry,
                               float start_y) {
  std::vector<RowSpan> out;
  out.reserve(rows.size());
  float y = start_y;
  std::uint32_t current = 0;
  for (const TreeRow& row : rows) {
    RowSpan span;
    float height = kUserRowHeight;
    if (const auto* channel = std::get_if<ChannelRow>(&row)) {
      height = kChannelRowHeight;
      // An index past the conversations keeps the channel of the rows before it; rows ahead of the
      // first channel row carry 0.
      if (channel->conversation_index < entry.conversations.size()) {
        current = entry.conversations[channel->conversation_index].target.id;
      }
      span.id = current;
    } else if (const auto* user = std::get_if<UserRow>(&row)) {
      span.kind = 1;
      span.id = user->session;
    } else {
      span.kind = 2;
      span.id = std::get<ListenerRow>(row).session;
      height = kListenerRowHeight;
    }
    span.key_channel = current;
    span.channel = current;
    span.top = y;
    span.bottom = y + height + kRowGap;
    y = span.bottom;
    out.push_back(span);
  }
  return out;
}

// The result points into `spans` and lasts only while that vector lives unchanged. On a shared
// edge the lower row wins: with spans 0 to 34 and 34 to 66, y 34 gives the second.
const RowSpan* span_at(const std::vector<RowSpan>& spans, float y) {
  for (const RowSpan& span : spans) {
    if (span.top <= y && y < span.bottom) return &span;
  }
  return nullptr;
}

// The source channel is accepted before can_move_user is asked, because staying needs no
// permission; this lets the keys step back to it.
bool valid_target(const ServerEntry& entry, const UserDrag& drag, std::uint32_t channel) {
  return channel == drag.source_channel ||
         client::chat::can_move_user(entry, drag.session, channel);
}

std::optional<std::size_t> origin_row(const state::Desktop& desktop, const UserOrigin& origin) {
  const auto row = server_row(desktop, origin.server_id);
  if (!row) return std::nullopt;
  const ServerEntry& entry = desktop.client.servers[*row];
  if (entry.generation != origin.generation ||
      entry.connection != ServerEntry::Connection::Connected ||
      entry.own_session != origin.own_session) {
    return std::nullopt;
  }
  // The session alone does not identify the user: someone may reconnect under the same session,
  // and then only the stamp differs.
  const auto user = entry.users.find(origin.session);
  if (user == entry.users.end() || user->second.stamp != origin.user_stamp) return std::nullopt;
  return row;
}

bool begin_user_drag(state::Desktop& desktop, std::size_t row, std::uint32_t session,
                     bool by_mouse) {
  if (row >= desktop.client.servers.size()) return false;
  const ServerEntry& entry = desktop.client.servers[row];
  const auto user = entry.users.find(session);
  if (user == entry.users.end() || entry.own_session == session) return false;
  const std::uint32_t channel = user->second.channel;
  // Move is needed in the channel the user is in now, and an unknown mask counts as no permission.
  // Targets are checked separately while choosing.
  const auto mask = client::chat::channel_mask(entry, channel);
  if (!mask || (*mask & client::chat::kMovePermission) == 0) {
    return false;
  }
  UserDrag drag;
  // The origin's channel list starts empty; drop_user adds the chosen channel. Assigning the new
  // drag replaces a running one, while a refused start leaves that one as it was.
  drag.origin =
      UserOrigin{entry.id, entry.generation, entry.own_session, session, user->second.stamp, {}};
  drag.server_id = entry.id;
  drag.session = session;
  drag.source_channel = channel;
  drag.target_channel = channel;
  drag.by_mouse = by_mouse;
  desktop.user_drag = std::move(drag);
  return true;
}

void hover_channel(state::Desktop& desktop, int step) {
  if (!desktop.user_drag) return;
  UserDrag& drag = *desktop.user_drag;
  const auto row = server_row(desktop, drag.server_id);
  if (!row) return;
  const ServerEntry& entry = desktop.client.servers[*row];
  std::vector<std::uint32_t> valid;
  for (const TreeRow& tree_row : client::tree::build_channel_tree(entry)) {
    const auto channel = channel_of(entry, tree_row);
    if (channel && valid_target(entry, drag, *channel)) valid.push_back(*channel);
  }
  const auto at = std::ranges::find(valid, current_choice(drag));
  // The current choice may have lost its permission or its row since it was made, which leaves no
  // place to step from. Past this check the list has at least one entry, so the clamp's upper
  // bound is not below 0.
  if (at == valid.end()) return;
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(valid.size()) - 1;
  // Signed arithmetic lets a step of -1 from index 0 reach -1 and be clamped back to 0. With
  // channels 0, 1 and 2 valid and 1 chosen, +1 gives 2 and a further +1 stays there.
  const std::ptrdiff_t next = std::clamp<std::ptrdiff_t>((at - valid.begin()) + step, 0, last);
  drag.target_channel = valid[static_cast<std::size_t>(next)];
  drag.has_target = drag.target_channel != drag.source_channel;
}

void refresh_drag_targets(state::Desktop& desktop, const SidebarGeometry& sidebar) {
  if (!desktop.user_drag || !desktop.user_drag->pointer) return;
  UserDrag& drag = *desktop.user_drag;
  if (desktop.client.selected_server != drag.server_id) return;
  const auto row = server_row(desktop, drag.server_id);
  if (!row) return;
  const ServerEntry& entry = desktop.client.servers[*row];
  if (entry.find_conversation(desktop.client.selected_conversation) == nullptr) return;
  const ui::Point p = *drag.pointer;
  const ui::Bounds& b = sidebar.bounds;
  // The left and top edges belong to the list, the right and bottom ones do not. Outside it the
  // last choice is kept.
  if (!(p.x >= b.left() && p.x < b.right() && p.y >= b.top() && p.y < b.top() + b.size.height)) {
    return;
  }
  // Subtracting the negative scroll offset adds the scrolled distance: a pointer at 205, a list
  // top at 100, an offset of -44 and rows_top 0 give 149.
  const float y = p.y - b.top() - sidebar.scroll_offset - sidebar.rows_top;

  std::optional<client::tree::MovePreview> preview;
  if (drag.has_target) preview = client::tree::MovePreview{drag.session, drag.target_channel};
  const auto shown = client::tree::build_channel_tree(entry, preview);
  if (const auto channel = channel_at(entry, shown, y, sidebar.heights);
      channel && valid_target(entry, drag, *channel)) {
    drag.has_target = *channel != drag.source_channel;
    drag.target_channel = *channel;
    return;
  }
  // The preview moved the rows: the pointer may stand over a valid channel of the plain layout.
  const auto plain = client::tree::build_channel_tree(entry);
  const auto channel = channel_at(entry, plain, y, sidebar.heights);
  // Returns with the choice untouched. Clearing it would bring back the plain layout, where the
  // same pointer picks this channel again, so the preview would come and go with each refresh.
  if (channel && *channel != drag.source_channel && valid_target(entry, drag, *channel)) return;
  drag.has_target = false;
}

void drop_user(state::Desktop& desktop, ui::Instant now, ui::Context<state::Desktop>& cx) {
  if (!desktop.user_drag) return;
  UserDrag& drag = *desktop.user_drag;
  const auto row = origin_row(desktop, drag.origin);
  // Without a chosen channel, or with a stale origin, the drag ends here and nothing is sent.
  if (!drag.has_target || !row) {
    desktop.user_drag.reset();
    cx.notify();
    return;
  }
  ServerEntry& entry = desktop.client.servers[*row];
  // Removing an earlier entry first keeps the chosen channel listed once, with the version it has
  // at the drop.
  std::erase_if(drag.origin.channels,
                [&](const auto& c) { return c.first == drag.target_channel; });
  if (const auto* target =
          client::client::rules::channel_conversation(entry, drag.target_channel)) {
    drag.origin.channels.emplace_back(drag.target_channel, target->description_version);
  }
  std::optional<std::string> refused;
  {
    // The connection sends the move only while the user and the channel are the ones chosen.
    std::optional<client::native::ActionScopeGuard> scope;
    // The guard must live across the move_user call and ends with this block, so later commands do
    // not fall under this scope. Without a runtime the call is made unscoped.
    if (desktop.client.handle && desktop.client.handle->runtime()) {
      scope.emplace(*desktop.client.handle->runtime(), entry.id, entry.generation,
                    move_scope(entry, drag.origin));
    }
    refused = client::chat::move_user(desktop.client, *row, drag.session, drag.target_channel);
  }
  if (refused) {
    client::client::set_server_status(entry, *refused);
    desktop.user_drag.reset();
  } else {
    // The drag stays after sending, so that the preview holds until end_finished_move sees an
    // outcome. The revision is read after move_user, so a change made by that call does not count
    // as the server's answer.
    drag.dropped_at = now;
    drag.dropped_revision = entry.revision;
    cx.spawn([](ui::WeakEntity<state::Desktop> weak, ui::AsyncApp app) {
        return wake_after_confirmation_wait(std::move(weak), app);
      }).detach();
  }
  cx.notify();
}

bool click_channel(state::Desktop& desktop, std::size_t row, std::uint32_t channel, ui::Instant now,
                   ui::Context<state::Desktop>& cx) {
  if (!desktop.user_drag) return false;
  UserDrag& drag = *desktop.user_drag;
  // A server that is gone gives an empty row, which never equals `row`, so the click is left to
  // the channel row.
  if (drag.by_mouse || server_row(desktop, drag.server_id) != row) return false;
  // The second click of a double-click on the channel just chosen is the move's too: taken as
  // the row's own, it would move the own user there.
  if (drag.dropped_at) return drag.has_target && drag.target_channel == channel;
  // Asks can_move_user and not valid_target, so a click on the source channel is not taken as a
  // move.
  if (!client::chat::can_move_user(desktop.client.servers[row], drag.session, channel)) {
    return false;
  }
  // drop_user reads the choice from the drag, so it is set first. The click counts as taken even
  // when the drop is then refused.
  drag.target_channel = channel;
  drag.has_target = true;
  drop_user(desktop, now, cx);
  return true;
}

bool end_finished_move(state::Desktop& desktop, ui::Instant now, bool mouse_held) {
  if (!desktop.user_drag) return false;
  const UserDrag& drag = *desktop.user_drag;
  const auto row = origin_row(desktop, drag.origin);
  bool end = !row;
  if (row) {
    const ServerEntry& entry = desktop.client.servers[*row];
    // `at` finds the user because origin_row has just checked the same session in this entry.
    end = entry.users.at(drag.session).channel != drag.source_channel;
    if (drag.dropped_at) {
      // A silent server ends the move at 3001 ms but not at 3000. Once dropped, the mouse button
      // no longer matters.
      end = end || now - *drag.dropped_at > kConfirmationWait ||
            entry.revision != drag.dropped_revision;
    } else if (drag.by_mouse && !mouse_held) {
      end = true;
    }
  }
  if (end) desktop.user_drag.reset();
  return end;
}

}  // namespace marvek::desktop::moves
