/*
 * Confines Tab and Shift+Tab to the tab stops of one scope; the div from focus_trap applies
 * tab_within on key down.
 */
#include "ui/kit/focus/focus_trap.hpp"

#include "ui/input.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

bool tab_within(const KeyDownEvent& event, Window& window, FocusId scope) {
  const Modifiers& m = event.keystroke.modifiers;
  if (event.keystroke.key != keys::kTab || m.control || m.alt || m.super || m.function) {
    return false;
  }
  if (m.shift) {
    window.focus_prev_within(scope);
  } else {
    window.focus_next_within(scope);
  }
  // Only a Tab taken by the scope gets here; other keys return false above and keep propagating.
  window.stop_propagation();
  return true;
}

Div focus_trap(const ElementId& id, const FocusHandle& handle) {
  const FocusId scope = handle.id();
  return div(id).track_focus(handle).on_key_down(
      [scope](const KeyDownEvent& e, Window& w, App&) { (void)tab_within(e, w, scope); });
}

}  // namespace marvek::ui::kit
