#include "ui/kit/focus/focus_trap.hpp"

#include "ui/input.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

Div focus_trap(const ElementId& id, const FocusHandle& handle) {
  const FocusId scope = handle.id();
  return div(id).track_focus(handle).on_key_down([scope](const KeyDownEvent& e, Window& w, App&) {
    const Modifiers& m = e.keystroke.modifiers;
    if (e.keystroke.key != keys::kTab || m.control || m.alt || m.super || m.function) return;
    if (m.shift) {
      w.focus_prev_within(scope);
    } else {
      w.focus_next_within(scope);
    }
    w.stop_propagation();
  });
}

}  // namespace marvek::ui::kit
