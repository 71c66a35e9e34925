#pragma once

// The widget kit: text fields, scroll areas and scrollbars, lists, focusable containers and
// the root view with its overlay layers, built on the UI core.

#include "ui/app.hpp"

namespace marvek::ui::kit {

// Once per application, before the first window: the kit's key bindings (the context
// "Input") and the actions they name.
void init(App& app);

}  // namespace marvek::ui::kit
