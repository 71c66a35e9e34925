#pragma once

// The server menu's rows, in the catalogue's order, and the running of one of them. The rows
// that act on the connection (scope set) need the menu's origin to be current; so do "Use voice
// here", the volume row and "Access tokens…", though they act on the saved server alone.

#include <cstddef>
#include <string_view>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/elements/menu_row.hpp"

namespace marvek::desktop::menus {

// While current: "Use voice here" when voice is not joined or deafened there, the "Server
// volume" row and a separator; "Connection info"; while current: "Register your name" unless
// the own user is registered (self-registering granted or not known in the root), "Access
// tokens…" unless the system manages the server, "Registered users…" and "Ban list…" where the
// root grants them; "Edit server…", the two moves as far as the saved order allows; while
// current, "Disconnect"; the server's announced context actions for servers. Empty for a server
// no longer saved.
std::vector<MenuItem> server_menu_items(const state::Desktop& desktop, std::string_view key,
                                        const state::ActionOrigin& origin);

// Runs the row `item` of the menu of the server at `row`.
void run_server_item(state::Desktop& desktop, std::size_t row, std::string_view item,
                     ui::Window& window, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::menus
