#pragma once

// The openers of the server-level and channel-edit dialogs, run by the server and channel
// menus' rows. Each captures the row's connection as the dialog's origin and replaces the open
// dialog; a row outside the server list opens nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/connection/commands.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::menus {

// Hands the command to the row's connection; a refusal becomes the server's status text.
bool send_to_server(state::Desktop& desktop, std::size_t row,
                    session::connection::SessionCommand command);

// "Profile": the user's information, with their statistics and identity check asked for, and
// the user named as the one whose comment the client fetches and renders (nothing is rendered
// again while the profile already holds their current comment). Nothing for a user or
// connection that is gone.
void open_user_info(state::Desktop& desktop, std::size_t row, std::uint32_t session, ui::App& app);
// "Connection info": the connection information of the row.
void open_connection_info(state::Desktop& desktop, std::size_t row);
// "Registered users…" and "Ban list…": the cached list is dropped and asked for again (a
// refused request still opens the dialog, which then shows "Loading…").
void open_registered_users(state::Desktop& desktop, std::size_t row);
void open_ban_list(state::Desktop& desktop, std::size_t row);
// "Edit channel…": asks for the channel's full description, then opens the editor with its
// four inputs filled from the channel's conversation; nothing without that conversation. The
// description is a text area; when the server has sent only its hash it starts empty and is
// filled when the description comes (see channel_edit.hpp).
void open_channel_edit(state::Desktop& desktop, std::size_t row, std::uint32_t channel,
                       ui::App& app);

}  // namespace marvek::desktop::menus
