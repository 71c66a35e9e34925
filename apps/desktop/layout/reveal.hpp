#pragma once

// Layout regions of the main window: the reveal of a requested rectangle by the region that
// scrolls it, and the focus state that focusable containers and context-menu regions keep.

#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"

namespace marvek::desktop::layout {

// Takes the window's pending reveal request, if any, and scrolls `handle` (the region at
// `region`) by the least amount that shows it, within the content. Whether the offset moved.
bool apply_reveal_request(ui::Window& window, ui::Bounds region, const ui::ScrollHandle& handle);

// The state an element keeps from its first frame on: its focus handle and, for a focusable
// container, the scroll state of its content.
struct FocusState {
  ui::FocusHandle focus;
  ui::ScrollHandle scroll;
};

// A context menu's region: focusable, but not a tab stop.
FocusState& register_focus_region(ui::Window& window, const ui::ElementId& id);
// A focusable container: a tab stop.
FocusState& register_focusable(ui::Window& window, const ui::ElementId& id);

}  // namespace marvek::desktop::layout
