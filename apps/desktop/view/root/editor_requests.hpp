#pragma once

// The frame's permission-editor requests: a created channel that has appeared, and a
// navigation to another channel's editor that a closed editor left behind.

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// Each request is taken once. The found channel's editor opens only while the creation's
// connection is current and no dialog is open, and gets the chosen channel type to apply after
// its first load unless the creation already sent it. The navigation opens its channel's
// editor on its server, when that server is still listed.
void take_editor_requests(state::Desktop& desktop, ui::Window& window,
                          ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view
