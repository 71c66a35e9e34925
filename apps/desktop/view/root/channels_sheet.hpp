#pragma once

// What the channels sheet of the compact layout shows: the server rail of the selected server
// and that server's channel sidebar drawn for the sheet, its voice routes named by the server
// summaries as the content host names them.

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// Both need a resolving selection (the sheet closes without one); an empty box otherwise.
ui::AnyElement channels_sheet_rail(const state::Desktop& desktop, ui::Window& window,
                                   const ui::WeakEntity<state::Desktop>& weak);
ui::AnyElement channels_sheet_sidebar(const state::Desktop& desktop, float width,
                                      ui::Window& window,
                                      const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
