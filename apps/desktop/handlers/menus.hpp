#pragma once

// The context menu layer's dismissal and its item rows. Each acts inside an update of the Desktop;
// the caller re-renders, and stops an event the handler answers true for.

#include <cstdint>
#include <optional>
#include <string_view>

#include "handlers/surfaces.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::handlers {

// Closes the menu and gives the focus back to where it was when the menu opened (`back`; by
// default the open menu's own record), or to the main window's focus handle when the last frame
// no longer draws that.
void close_menu(state::Desktop& desktop, Surfaces& surfaces, ui::Window& window);
void close_menu(state::Desktop& desktop, Surfaces& surfaces, ui::Window& window,
                std::optional<ui::FocusId> back);
// "menu-layer": a left press outside the surface (right and bottom edges outside) and, for a
// menu opened beside a control, outside that control, or any right press closes; answers
// whether it closed.
bool menu_layer_mouse_down(state::Desktop& desktop, Surfaces& surfaces,
                           const ui::MouseDownEvent& event, ui::Window& window);
bool menu_layer_key(state::Desktop& desktop, Surfaces& surfaces, const ui::KeyDownEvent& event,
                    ui::Window& window);

// Runs the item when the open menu is still the request the row was drawn for.
void activate_menu_item(state::Desktop& desktop, Surfaces& surfaces, std::string_view item,
                        std::uint64_t request, ui::Window& window, ui::Context<state::Desktop>& cx);
// "menu-item:{}" key-down: Enter or Space with no modifier held.
bool menu_item_key(state::Desktop& desktop, Surfaces& surfaces, std::string_view item,
                   std::uint64_t request, const ui::KeyDownEvent& event, ui::Window& window,
                   ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::handlers
