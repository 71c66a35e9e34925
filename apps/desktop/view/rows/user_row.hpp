#pragma once

// One user under a channel in the sidebar: avatar, shown name (the local nickname when there is
// one) and status icons, with a label that reads them all; during a keyboard move of the user
// the label tells how to choose and confirm the channel.
//
//   view::user_row(desktop, server row, user, depth, focused, window, desktop entity) -> element
//     ("user-row", session). `depth` is the nesting depth of the user's channel; `focused` says
//     the sidebar's keyboard selection is this user (the row then takes the sidebar's focus
//     handle). Click opens the direct conversation, the secondary button or Shift+F10/"menu" the
//     user's menu, Left/Right move the keyboard selection, and a movable user's row can be
//     dragged onto a channel; during its keyboard move Up/Down choose the channel and Enter moves.

#include <cstddef>
#include <cstdint>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

struct UserRowFlags {
  bool self = false;
  bool talking = false;
  bool muted = false;
  bool deafened = false;
  bool cant_speak = false;
  bool friend_ = false;
  bool movable = false;
};

UserRowFlags user_row_flags(const state::Desktop& desktop, const client::client::ServerEntry& entry,
                            const client::client::UserRecord& user);
// The nickname, or the user's name.
std::string shown_name(const state::Desktop& desktop, const client::client::UserRecord& user);
// "{nick} ({name})" with a nickname, else the name.
std::string full_name(const state::Desktop& desktop, const client::client::UserRecord& user);
// "Friend", or "Friend, added as {}" once the user's name changed.
std::string friend_text(const state::Desktop& desktop, const client::client::UserRecord& user);
std::string user_row_label(const state::Desktop& desktop, const client::client::ServerEntry& entry,
                           const client::client::UserRecord& user);
// 50 + 14 × min(max(depth − 1, 0), 10) px.
float user_row_indent(std::uint32_t depth);
// 0.4 while a move of this user is choosing, 0.7 once sent, else 1.
float user_row_opacity(const state::Desktop& desktop, const client::client::ServerEntry& entry,
                       std::uint32_t session);

ui::AnyElement user_row(const state::Desktop& desktop, std::size_t server_row,
                        const client::client::UserRecord& user, std::uint32_t depth, bool focused,
                        ui::Window& window, ui::WeakEntity<state::Desktop> weak);

}  // namespace marvek::desktop::view
