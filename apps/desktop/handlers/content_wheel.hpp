#pragma once

// The scroll wheel inside a dialog frame. A dialog's inner scroll area hands each wheel event
// over it to the routing, in the capture phase, ahead of its own scrolling; an event that no
// element inside the content took reaches the frame's content and scrolls the dialog body. While
// a gesture holds the body, the frame takes its events first, wherever in the dialog they land.
// The routing and its 500 ms gesture latch are the scrolling module's.

#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::handlers {

// The wheel that reached the dialog's content: routed with no inner area. Whether the event was
// taken (a zero or non-finite delta is not); a taken event stops there.
bool content_wheel(state::Desktop& desktop, const ui::ScrollWheelEvent& event, ui::Window& window,
                   ui::Context<state::Desktop>& cx);

// The frame's capture step: routed as above only while a gesture holds the body.
bool latched_content_wheel(state::Desktop& desktop, const ui::ScrollWheelEvent& event,
                           ui::Window& window, ui::Context<state::Desktop>& cx);

// The wheel over the inner scroll area `id`, which scrolls on `anchor`: registers the area and
// routes the event to it or, when the gesture holds the body or the area cannot move that way,
// to the body.
bool area_wheel(state::Desktop& desktop, std::string_view id, const ui::ScrollHandle& anchor,
                const ui::ScrollWheelEvent& event, ui::Window& window,
                ui::Context<state::Desktop>& cx);

// Gives a dialog's inner scroll area (scrolling on `anchor`) the capture listener of area_wheel.
ui::Div route_area_wheel(ui::Div area, std::string_view id, const ui::ScrollHandle& anchor,
                         const ui::WeakEntity<state::Desktop>& weak);
// The same for a `scrolling::scroll_column`, whose handle lives under (id, 0).
ui::Div route_column_wheel(ui::Div column, std::string_view id, ui::Window& window,
                           const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::handlers
