#pragma once

// The column between the rail and the conversation pane: the server heading, the channel tree
// with users, listeners and direct conversations, the scrollbar, the voice card and the
// own-status panel. Rebuilt on every frame. Only the tree rows near what shows are built (the
// rest stand as spacers of their fixed heights), so rendering changes one thing: a pending
// scroll to a row is turned into that row's index among the built ones.

#include <cstdint>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/sidebar/sidebar_model.hpp"

namespace marvek::desktop::view {

// The sidebar of the server at `server_index` (a valid row). `sheet` draws it for the compact
// layout's sheet: its list is then half the viewport high.
ui::AnyElement channel_sidebar(const state::Desktop& desktop, std::size_t server_index,
                               std::size_t selected_conversation,
                               const std::vector<VoiceRoute>& routes, float width, bool sheet,
                               ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);
inline ui::AnyElement render_channel_sidebar(const state::Desktop& desktop,
                                             std::size_t server_index,
                                             std::size_t selected_conversation,
                                             const std::vector<VoiceRoute>& routes, float width,
                                             bool sheet, ui::Window& window,
                                             const ui::WeakEntity<state::Desktop>& weak) {
  return channel_sidebar(desktop, server_index, selected_conversation, routes, width, sheet, window,
                         weak);
}

// The listener row of a user listening to `channel`.
ui::AnyElement listener_row(const state::Desktop& desktop,
                            const session::connection::UserRecord& user, std::uint32_t depth,
                            std::uint32_t channel, ui::Instant now);
// "{nickname} ({name})" when the user's key has a nickname, else the name.
std::string listener_label(const state::Desktop& desktop,
                           const session::connection::UserRecord& user);

}  // namespace marvek::desktop::view
