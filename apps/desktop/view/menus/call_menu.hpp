#pragma once

// The call window's menu buttons ("Video sources", "Video quality"): each toggles its own menu,
// which opens below the button only for the running call on a saved server.

#include <optional>

#include "handlers/surfaces.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::menus {

// A press on the button of the open menu (same target) closes it and gives the focus back to
// the main window. Otherwise `request` opens, below `button` when it was laid out, only while
// its call is the running one with its stage shown and the call's server is a saved server,
// whose connection becomes the menu's origin; else nothing changes and an open menu stays.
void toggle_call_menu(state::Desktop& desktop, handlers::MenuRequest request,
                      const std::optional<ui::Bounds>& button, ui::Window& window,
                      ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::menus
