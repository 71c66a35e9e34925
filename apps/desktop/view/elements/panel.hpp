#pragma once

// The looks the floating panels (the quick finder, the emoji picker) share: the panel, a rounded
// column with a 1 px border and the two-layer drop shadow, and its search field's box, a rounded
// bordered row of the search icon and the field.

#include "ui/ui.hpp"

namespace marvek::desktop::view {

ui::Div floating_panel(ui::Div panel, float radius, const ui::ThemedColor& fill,
                       const ui::ThemedColor& border);

ui::Div search_box(ui::Div box, float radius, const ui::ThemedColor& fill,
                   const ui::ThemedColor& border);

}  // namespace marvek::desktop::view
