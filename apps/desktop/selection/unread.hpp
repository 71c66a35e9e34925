#pragma once

// The unread badges at the edges of the rail and the sidebar: their texts and ids, and the
// jump to the unread item they stand for.

#include <cstdint>
#include <optional>
#include <string>

#include "selection/records.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::unread {

enum class BadgeKind : std::uint8_t { Servers, Channels };
enum class Direction : std::uint8_t { Above, Below };

// What a badge shows: its id ("unread-servers-above"), its text ("↑ 99+" or "↓ 3 unread"), its
// accessible label with the full count, and whether it is drawn in the mention colour.
struct BadgeParts {
  std::string id;
  std::string text;
  std::string label;
  bool mentions = false;
  friend bool operator==(const BadgeParts&, const BadgeParts&) = default;
};

// Nothing without a mark.
std::optional<BadgeParts> jump_badge_parts(BadgeKind kind, Direction direction,
                                           const std::optional<UnreadMark>& mark);

// The sidebar row of the conversation in the server's channel tree (channel rows counted over
// all tree rows, plus one; direct conversations after the tree), or none.
std::optional<std::size_t> sidebar_row_of(const client::client::ServerEntry& entry,
                                          std::int32_t conversation);

// Selects the mark's server (unless `server_selected`), unfolds the channel's ancestors, scrolls
// the rail and the sidebar to the rows and opens the conversation. A gone server does nothing.
void jump_to_unread(state::Desktop& desktop, bool server_selected, std::uint64_t position,
                    const UnreadMark& mark, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::unread
