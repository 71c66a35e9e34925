#pragma once

// The arrow keys of a list under a search field: Down in the field enters the list at its first
// row, Up and Down step through the rows (the last stays, Up from the first goes back to the
// field), Home and End go to the first and the last row. The field's own Down (its caret's
// action) is taken before it; its Up, Home and End stay its own.

#include <vector>

#include "ui/ui.hpp"

namespace marvek::desktop::view {

ui::Div list_arrow_keys(ui::Div element, std::vector<ui::FocusHandle> rows,
                        ui::FocusHandle field);

}  // namespace marvek::desktop::view
