#pragma once

// Scroll areas: a vertically scrolling region on a shared ScrollHandle. The wheel (pixels or
// lines) goes to the innermost area under the pointer that can still move that way, and on
// to the areas around it once it is at its end. A reveal request (a rectangle in window
// coordinates, the focused element's when it has just taken the focus) is taken by the
// innermost area whose content holds it, which scrolls by the least amount that shows it and
// hands what then shows of it on to the areas around it.

#include <string_view>

#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

// Moves the handle to `offset`, kept within what the content allowed in the last frame;
// whether the offset changed.
bool request_offset(const ScrollHandle& handle, Point offset);

// The vertical offset, between -max and 0, that shows `rect` in `region` with the least
// movement from `offset`: its top at the top when it is above, its bottom at the bottom when
// it is below, unchanged when it is in view.
float reveal_offset(float offset, float max, Bounds region, Bounds rect);

// Asks the scroll areas around `rect` to bring it into view in the next frame.
void request_reveal(Window& window, Bounds rect);

// A region that scrolls `content` vertically with `handle` and honours reveal requests.
Div scroll_area(const ElementId& id, std::string_view label, const ScrollHandle& handle,
                AnyElement content);

// Makes the element ask for its own reveal when it takes the focus of `handle`. The element
// needs an id (the focus it saw is kept under it).
Div reveal_on_focus(Div element, const FocusHandle& handle);
// The same in the frame `shown` becomes true, for an element that stands out without the focus
// (a choice made by keys that stay elsewhere).
Div reveal_when(Div element, bool shown);

}  // namespace marvek::ui::kit
