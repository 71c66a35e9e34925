#pragma once

// A dialog's or prompt's first text field takes the keyboard focus on the first frame it is
// drawn, so that its answer can be typed at once; later frames leave the focus where the user
// put it. The mark lives in the window's element state, so it ends when the field is no longer
// drawn.

#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

void focus_on_first_draw(const ui::Entity<ui::kit::TextField>& field, ui::Window& window,
                         ui::App& app);

}  // namespace marvek::desktop::view
