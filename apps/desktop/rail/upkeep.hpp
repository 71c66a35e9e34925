#pragma once

// The rail drag's per-frame upkeep: a drag whose saved order changed underneath it, or whose
// framework drag ended without a drop, is put back with its tiles sliding home; the dragged
// tile's mark follows the drag; finished slides go; the list scrolls while the pointer rests
// near its edge, and the dragged server follows the slot that comes under the pointer.

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::rail {

void keep_rail_drag(state::Desktop& desktop, ui::Window& window, ui::Instant now);

}  // namespace marvek::desktop::rail
