/*
 * Registers the text input's default key bindings and actions with the app.
 */
#include "ui/kit/kit.hpp"

#include "ui/text/text_input.hpp"

namespace marvek::ui::kit {

void init(App& app) {
  input::add_default_bindings(app.keymap());
  input::register_actions(app.action_registry());
}

}  // namespace marvek::ui::kit
