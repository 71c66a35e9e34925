#pragma once

// The server rail at the window's left edge: one tile per saved server in rail order, the
// unread jump badges, smooth wheel steps, and the round add-server button.

#include <cstdint>
#include <optional>
#include <vector>

#include "selection/unread.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

inline constexpr float kRailColumnWidth = 84.0f;

// Rows of `client.servers` in rail order: the live order of a drag in progress, else the saved
// order; servers the order misses follow in list order.
std::vector<std::size_t> rail_order(const state::Desktop& desktop);

// One mark per server with unread conversations, in rail order: the first unread
// conversation's id, the saturating sum of the counts, any mention, the 1-based position.
std::vector<unread::UnreadMark> rail_unread_marks(const state::Desktop& desktop,
                                                  const std::vector<std::size_t>& order);

// The badge pointing at an unread row out of view; a click jumps to it.
ui::AnyElement jump_badge(unread::BadgeKind kind, unread::Direction direction,
                          const unread::UnreadMark& mark,
                          const ui::WeakEntity<state::Desktop>& weak);

// The rail; `selected` is the row of the server whose conversation is selected.
ui::AnyElement server_rail(const state::Desktop& desktop, std::optional<std::size_t> selected,
                           ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);

// Opens the add-server dialog with an empty form.
void open_add_server_dialog(state::Desktop& desktop, ui::Window& window,
                            ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view
