#pragma once

// The drop sides of the two drags, for the lists that hold the rows: the rail's server list
// follows a rail drag and takes its drop; the sidebar's channel tree follows a user drag and
// takes its drop. A payload that is not the Desktop's current drag is ignored.
//
//   rail_list_drop_target(list div, desktop entity) -> the div with the listeners added
//   tree_drop_target(tree div, desktop entity) -> the same for the channel tree
//   cancel_drags(desktop, window): Escape's end of a rail drag (tiles slide home) or a move.

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

ui::Div rail_list_drop_target(ui::Div list, ui::WeakEntity<state::Desktop> weak);
ui::Div tree_drop_target(ui::Div tree, ui::WeakEntity<state::Desktop> weak);
// Whether there was a drag to end.
bool cancel_drags(state::Desktop& desktop, ui::Window& window);

}  // namespace marvek::desktop::view
