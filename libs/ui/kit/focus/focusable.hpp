#pragma once

// Focusable containers: an element with a focus state of its own (a focus handle created on
// its first frame and kept under its id while it keeps appearing), one action for a click,
// Enter and Space, a focus ring while it holds the focus, and a reveal by the scroll areas
// around it when it takes the focus.
//
//   kit::focusable(window, ElementId("server-row", i), [](const ActivateEvent&, Window&, App&) {
//     ...
//   }).child(...)

#include <utility>

#include "ui/div.hpp"
#include "ui/focus.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

// The focus state of one element, kept in the window's element state under its id.
struct FocusState {
  FocusHandle handle;
};

// The element's focus handle, made on its first frame; a tab stop unless the caller says not.
FocusHandle focus_state(Window& window, const ElementId& id);

// The ring drawn around a focused container.
BoxShadow focus_ring_shadow();

// The ring along the inside of an element's edges, for a focused element whose outside a
// clipping ancestor or a later neighbour would cover: the last child of a relative element.
Div inset_focus_ring();

// The look of an element that `handle` focuses: the ring while it holds the focus, and a reveal
// by the scroll areas around it when it takes it.
Div show_focus(Div element, const FocusHandle& handle, Window& window);

template <class F>
Div focusable(Window& window, const ElementId& id, F activate) {
  const FocusHandle handle = focus_state(window, id);
  return show_focus(div(id).track_focus(handle).on_activate(std::move(activate)), handle, window);
}

}  // namespace marvek::ui::kit
