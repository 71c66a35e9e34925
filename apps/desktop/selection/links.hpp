#pragma once

// Opening a link clicked in a message: a share link or a "mumble://" address leads to its server
// in the desktop, never with more trust than the message's sender has.

#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

// "Cannot open {link}: {error}", the link shown without its password.
inline constexpr std::string_view kCannotOpen = "Cannot open {}: {}";

// A share link or "mumble://" address goes to the clicked-link path of the server dialog; one
// that does not parse sets the status line. Other links are not opened here.
void open_link(Desktop& desktop, std::string_view link, ui::Window& window,
               ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state
