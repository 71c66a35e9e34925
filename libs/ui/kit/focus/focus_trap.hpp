#pragma once

// A focus trap: while the keyboard focus is inside it, Tab and Shift+Tab move it only among the
// tab stops inside, wrapping at either end, so that a popup's keys never wander to what lies
// beneath it.

#include "ui/div.hpp"
#include "ui/focus.hpp"

namespace marvek::ui::kit {

// The container, tracking `handle`; add the trapped content as its children.
Div focus_trap(const ElementId& id, const FocusHandle& handle);

}  // namespace marvek::ui::kit
