#pragma once

// The composer's 32 px remove button (an attachment chip's, the link-preview card's): the
// "window-close" icon, its label as tooltip, and the three registrations of its action.

#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::view {

ui::AnyElement composer_remove_button(const ui::ElementId& id, std::string label,
                                      ui::Window& window,
                                      const ui::WeakEntity<state::Desktop>& weak,
                                      ButtonAction action);

}  // namespace marvek::desktop::view
