/*
 * Focuses a field once, using a window flag keyed by the field's id, so another field gets its own
 * first focus.
 */
#include "view/elements/first_focus.hpp"

namespace marvek::desktop::view {

void focus_on_first_draw(const ui::Entity<ui::kit::TextField>& field, ui::Window& window,
                         ui::App& app) {
  if (!field) return;
  bool& focused =
      window.element_state<bool>(ui::ElementId("first-focus", field.id()), [] { return false; });
  if (focused) return;
  focused = true;
  field.read(app).focus(window);
}

}  // namespace marvek::desktop::view
