#pragma once

// The context menu layer: a transparent layer over the whole window that holds the open menu's
// surface with its rows, closes the menu on a press outside the surface or on Escape, and runs
// a chosen row through the menu handlers. The open menu is the `menu` of the application's
// `handlers::Surfaces` (until those records move into the Desktop); it is made here from what
// the menu's opener recorded (the image and message menus of the message
// rows, the channel and server menus of the sidebar) and rebuilt whenever the opener records
// another target.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "handlers/surfaces.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/elements/menu_row.hpp"
#include "view/menus/menu_surface.hpp"

namespace marvek::desktop::menus {

// The next request number of the process (the value before the increment).
std::uint64_t next_menu_request_id();

// The application's overlay records (made on first use).
handlers::Surfaces& open_surfaces(ui::App& app);

// Brings `surfaces.menu` in line with the openers' records: none while no menu is asked for or
// no record is known, a new request (new number) when a target other than the open one was
// recorded since (the newer record wins over the open one's). Whether a new request was made.
// The permission-source menu of an access-table cell (kind 5) reads the places the editor's view
// record kept in `app`; without one it has no rows.
bool sync_menu_request(state::Desktop& desktop, handlers::Surfaces& surfaces,
                       ui::App* app = nullptr);

// Whether the context menu of request `id` is the open one: still asked for, and still that
// request (another opening is another request, so a slider of a closed menu never passes).
bool menu_surface_open(const state::Desktop& desktop, const ui::App& app, std::uint64_t id);
// Makes `calls.level_hold_current` answer for context menus (kind 0) from the app's open menu,
// with the settings window open or not; the settings window stays with the hook it had.
void install_menu_surface_check(state::DesktopCalls& calls, ui::App& app);

// The server and channel menus' rows are view/menus/server_menu and view/menus/channel_menu.

// The rows of the message menu: "Copy link" on a link, "Copy" with a selection, "Copy message"
// for a message with text; then, for a row of the selected conversation, "Edit message" and
// "Delete message" (after a separator) as far as the model allows them.
std::vector<MenuItem> message_menu_items(const state::Desktop& desktop,
                                         const view::MessageMenuContext& context);

// The secondary click's permission queries, before its menu opens: on a connected server, for
// the root channel and the channel of the user (kind 2) or of the channel conversation (kind 3),
// each one the model says is due; a refused send becomes the server's status.
void query_menu_permissions(state::Desktop& desktop, std::size_t row, std::uint8_t kind,
                            std::uint32_t id, ui::Instant now);

// The default of `DesktopCalls::open_target_menu`: asks for the permissions the menu's rows
// depend on, records the target (kind 2 a user with its session, 3 a channel conversation, 4 the
// server, 5 the places of an access-table cell) of the server at `row` at the position and asks
// for the menu; a user's record is kept with it as the menu's snapshot. A row outside the list
// does nothing.
void open_target_menu(state::Desktop& desktop, std::size_t row, std::uint8_t kind, std::uint32_t id,
                      ui::Point position, ui::Context<state::Desktop>& cx);

// The layer for the open menu, or none when no menu is open or it has no rows (a menu without
// rows is dropped, so the window behaves as if no menu were open).
std::optional<ui::AnyElement> render_menu_layer(state::Desktop& desktop, ui::Window& window,
                                                ui::App& app,
                                                const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::menus
