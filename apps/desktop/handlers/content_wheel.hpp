#pragma once

// The scroll wheel over a dialog frame's content: the dialog's inner scroll area under the
// pointer takes it while it can move that way, else the dialog body does (the routing and its
// 500 ms gesture latch are the scrolling module's).

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::handlers {

// Whether the event was taken (a zero or non-finite delta is not); a taken event stops there.
bool content_wheel(state::Desktop& desktop, const ui::ScrollWheelEvent& event, ui::Window& window,
                   ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::handlers
