/*
 * Keeps one focus handle per element id and derives the ring from it while the view is being
 * built, so a focus change shows at the next render.
 */
#include "ui/kit/focus/focusable.hpp"

#include <utility>

namespace marvek::ui::kit {

FocusHandle focus_state(Window& window, const ElementId& id) {
  FocusState& state = window.element_state<FocusState>(id, [&] {
    FocusState fresh{window.app().focus_handle()};
    // Set only when the state is created, not on later frames.
    fresh.handle.tab_stop(true);
    return fresh;
  });
  return state.handle;
}

BoxShadow focus_ring_shadow() {
  return {themed(rgb(51, 132, 255), rgb(92, 156, 255)).resolve(), {0, 0}, 0, 2};
}

Div inset_focus_ring() {
  return div().absolute().inset(px(0)).rounded(px(4)).border(px(2)).border_color(
      focus_ring_shadow().color);
}

Div show_focus(Div element, const FocusHandle& handle, Window& window) {
  if (handle.is_focused(window)) element = std::move(element).shadow(focus_ring_shadow());
  return reveal_on_focus(std::move(element), handle);
}

}  // namespace marvek::ui::kit
