/*
 * Builds the texts of the unread badges and carries out the jump to the item behind one.
 * jump_to_unread finds the mark's server, selects it if needed, unfolds the channels above the
 * target, scrolls to the row sidebar_row_of reports and opens the conversation. The unfolding
 * comes before the row lookup, because the row is counted in a tree built from the entry at that
 * moment.
 */
#include "selection/unread.hpp"

#include <fmt/format.h>

#include <set>

#include "client/tree/tree.hpp"
#include "selection/selection.hpp"

namespace marvek::desktop::unread {

namespace {

using client::client::ServerEntry;

std::string_view kind_word(BadgeKind kind) {
  return kind == BadgeKind::Servers ? "servers" : "channels";
}
std::string_view direction_word(Direction d) { return d == Direction::Above ? "above" : "below"; }

}  // namespace

std::optional<BadgeParts> jump_badge_parts(BadgeKind kind, Direction direction,
                                           const std::optional<UnreadMark>& mark) {
  if (!mark) return std::nullopt;
  // Only the visible text is capped: 99 stays "99" and 100 becomes "99+", while the label below
  // uses the full count.
  const std::string count = mark->count > 99 ? std::string("99+") : fmt::format("{}", mark->count);
  const std::string_view arrow = direction == Direction::Above ? "↑" : "↓";
  BadgeParts parts;
  parts.id = fmt::format("unread-{}-{}", kind_word(kind), direction_word(direction));
  parts.text = kind == BadgeKind::Servers ? fmt::format("{} {}", arrow, count)
                                          : fmt::format("{} {} unread", arrow, count);
  parts.label =
      fmt::format("Unread {} {}: {} messages{}", kind_word(kind), direction_word(direction),
                  mark->count, mark->mentions ? ", including mentions" : "");
  parts.mentions = mark->mentions;
  return parts;
}

std::optional<std::size_t> sidebar_row_of(const ServerEntry& entry, std::int32_t conversation) {
  const auto rows = client::tree::build_channel_tree(entry);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto* channel = std::get_if<client::tree::ChannelRow>(&rows[i]);
    if (channel != nullptr && channel->conversation_index < entry.conversations.size() &&
        entry.conversations[channel->conversation_index].id == conversation) {
      // Other kinds of row are passed over but still counted, so a channel at tree index 3 gives
      // row 4.
      return i + 1;
    }
  }
  // Direct rows follow the tree, its end spacer and the direct heading.
  std::size_t before = 0;
  for (const auto& record : entry.conversations) {
    if (record.target.kind == client::client::ConversationTarget::Kind::Channel) continue;
    // With 4 tree rows and one direct conversation before this one, the row is 4 + 3 + 1 = 8.
    if (record.id == conversation) return rows.size() + 3 + before;
    ++before;
  }
  // Also the result for a channel that has no row in the tree, as the loop above skips channels.
  return std::nullopt;
}

void jump_to_unread(state::Desktop& desktop, bool server_selected, std::uint64_t position,
                    const UnreadMark& mark, ui::Context<state::Desktop>& cx) {
  auto& servers = desktop.client.servers;
  std::size_t row = 0;
  while (row < servers.size() && servers[row].id != mark.server_key) ++row;
  if (row == servers.size()) return;
  if (!server_selected) {
    desktop.rail_scroll_animation.stop();
    desktop.rail_list_state.scroll_to_item(static_cast<std::size_t>(position));
    // This opens the server's remembered conversation first; the call at the end moves on to the
    // mark's.
    state::select_server_row(desktop, row, cx);
  }
  ServerEntry& entry = servers[row];
  // Unfold every ancestor; a parent cycle in the server's data ends the walk.
  std::set<std::uint32_t> visited;
  const auto* at = entry.find_conversation(mark.conversation);
  // For channel 3 under 2 under 1 under 0, the walk unfolds 2, 1 and 0; an id met twice fails the
  // insert and stops it.
  while (at != nullptr && at->parent && visited.insert(*at->parent).second) {
    entry.expanded.insert_or_assign(*at->parent, true);
    at = entry.find_conversation(static_cast<std::int32_t>(*at->parent));
  }
  // Without a row the sidebar stays where it is, and the conversation is still opened.
  if (const auto target = sidebar_row_of(entry, mark.conversation)) {
    desktop.sidebar_scroll_animation.stop();
    desktop.sidebar_list_state.scroll_to_item(*target);
  }
  state::open_conversation(desktop, row, mark.conversation, cx);
  cx.notify();
}

}  // namespace marvek::desktop::unread
