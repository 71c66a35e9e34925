#pragma once

// The user move's per-frame upkeep: a move ends when its user left the start channel, its
// origin went stale, 3 s passed since the sent request or the server's status changed, or (for a
// drag) the framework drag ended without a drop. The move's channel permission queries go out
// once per move, the selected server's occupied channels' every frame (both paced by the model);
// the selected server's rows slide to their new places; the sidebar scrolls near its edges.

#include <cstdint>

#include "moves/user_move.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::moves {

inline constexpr std::size_t kRequestPassLimit = 128;

void keep_user_move(state::Desktop& desktop, ui::Window& window, ui::Instant now);

// The permission queries of one pass over `channels` (in order) on the server at `row`: each
// one the model says is due goes out through the client handle; a refused send is dropped.
void query_channel_permissions(state::Desktop& desktop, std::size_t row,
                               const std::vector<std::uint32_t>& channels, std::uint64_t now_ms);

// The sidebar list's geometry for the drop test, from its scroll state.
SidebarGeometry sidebar_geometry(const state::Desktop& desktop);

}  // namespace marvek::desktop::moves
