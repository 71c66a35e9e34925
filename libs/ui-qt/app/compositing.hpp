#pragma once

// Whether the X server has a compositing manager: without one a window cannot be translucent,
// so a frame the program draws would show its shadow margin as an opaque band.

#include <string_view>

struct xcb_connection_t;

namespace marvek::ui_qt {

// True when screen `screen`'s compositing-manager selection ("_NET_WM_CM_S{screen}") has an
// owner. False when it has none, or the server cannot be asked.
bool x11_compositing_manager(xcb_connection_t* connection, int screen);

// The screen number of an X display name (":1.2" is 2; ":1" and a name without one are 0).
int x11_screen_number(std::string_view display);

// The same for the application's own X connection; true on any other platform, whose display
// server composites (Wayland) or has no frame of its own (offscreen).
bool compositing_manager_running();

}  // namespace marvek::ui_qt
