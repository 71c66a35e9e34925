#pragma once

// The rows of a user's context menu (target kind 2) and the running of a chosen one. The menu
// acts for the user record the opener captured: while the server's user map still holds that
// record (same session, same stamp) the live record is read, else the snapshot, and the rows
// that act on the connection are left out. The local rows (volume, "Mute for me", friend and
// nickname) need no connection and stay, except the volume and mute of a user without a
// certificate: kept under the connection's session key, they go with the record. Rows are
// rebuilt from the live state each time they are drawn and again before one runs, so a toggle
// runs with the state it showed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/elements/menu_row.hpp"

namespace marvek::desktop::menus {

using client::client::UserRecord;
using UserMap = std::map<std::uint32_t, UserRecord>;

// What a user menu was opened for: the server by its key, the user's session and record as
// found at opening (none: the menu has no rows), and the connection it was opened on.
struct UserMenuTarget {
  std::string server_key;
  std::uint32_t session = 0;
  std::shared_ptr<const UserRecord> snapshot;
  state::ActionOrigin origin;
};

const UserRecord* find_user(const UserMap& users, std::uint32_t session);
// The live record when the map holds the session with the snapshot's stamp, else the snapshot.
const UserRecord& current_user_record(const UserMap& users, std::uint32_t session,
                                      const UserRecord& snapshot);

// The server row the rows that act on the connection run on: the menu's connection is the live
// one and its user is still the one it was opened for.
std::optional<std::size_t> user_target_row(const state::Desktop& desktop,
                                           const UserMenuTarget& target);

// The rows, in display order. Own user: "Profile and connection", "Edit comment…", "Register
// this name" (not registered, self-registering granted or unknown in the root). Another user:
// "Profile and connection", "Send direct message", the local rows, "Whisper to {}" (whispering
// granted or unknown in the user's channel), "Move to my channel", "Move to channel…". Then, for
// both, the server mute, deafen and priority-speaker toggles (muting granted in the user's
// channel) or a lone separator, "Register {}", "Reset comment" and "Reset avatar", "Kick…" and
// "Ban…" (root permissions; not for the own user), and the server's user context actions.
std::vector<MenuItem> user_menu_items(const state::Desktop& desktop, const UserMenuTarget& target);

// Runs the row of that id, when it is still offered: a row that acts on the connection only on
// `user_target_row`, a local row on the server found by its key (or none).
void run_user_menu_item(state::Desktop& desktop, const UserMenuTarget& target, std::string_view id,
                        ui::Window& window, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::menus
