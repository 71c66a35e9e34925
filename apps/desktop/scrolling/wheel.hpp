#pragma once

// Wheel routing between a dialog's inner scroll areas and its body, and the next-frame step
// that moves every running smooth scroll of the Desktop.

#include <optional>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/input.hpp"
#include "ui/window.hpp"

namespace marvek::desktop::scrolling {

// Routes one wheel event over a dialog: to the hovered inner area while it can move that way
// (or while the gesture is latched to it), else to the dialog body; a gesture stays with its
// target while its events come within 500 ms. Returns whether the event was consumed (a zero
// or non-finite delta is not).
bool route_wheel(state::Desktop& desktop, std::optional<std::string_view> hovered,
                 const ui::ScrollWheelEvent& event, ui::Window& window,
                 ui::Context<state::Desktop>& cx);

// Asks for one next-frame step while any smooth scroll runs; at most one is outstanding,
// however many wheel events come within a frame.
// Returns whether it asked for one.
bool schedule_scroll_frame(state::Desktop& desktop, ui::Window& window,
                           ui::Context<state::Desktop>& cx);

// The step itself: moves every running scroll by one frame and asks for the next step while
// any still runs.
void run_scroll_frame(state::Desktop& desktop, ui::Window& window, ui::Context<state::Desktop>& cx);

// Whether any of the Desktop's five scrolls runs.
bool any_scroll_running(const state::Desktop& desktop);

}  // namespace marvek::desktop::scrolling
