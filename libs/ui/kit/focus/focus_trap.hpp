#pragma once

// A focus trap: while the keyboard focus is inside it, Tab and Shift+Tab move it only among the
// tab stops inside, wrapping at either end, so that a popup's keys never wander to what lies
// beneath it.

#include "ui/div.hpp"
#include "ui/focus.hpp"

namespace marvek::ui::kit {

// The container, tracking `handle`; add the trapped content as its children.
Div focus_trap(const ElementId& id, const FocusHandle& handle);

// The trap's key rule, for a container that has a key handler of its own: Tab or Shift+Tab
// (without Control, Alt, the platform or function key) moves the focus among the tab stops
// inside the element that tracks `scope` and stops the key; whether it did.
bool tab_within(const KeyDownEvent& event, Window& window, FocusId scope);

}  // namespace marvek::ui::kit
