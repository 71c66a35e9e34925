#pragma once

// The look of a panel that floats over the window (the quick finder, the emoji picker): a
// rounded column with a 1 px border and the two-layer drop shadow.

#include "ui/ui.hpp"

namespace marvek::desktop::view {

ui::Div floating_panel(ui::Div panel, float radius, const ui::ThemedColor& fill,
                       const ui::ThemedColor& border);

}  // namespace marvek::desktop::view
