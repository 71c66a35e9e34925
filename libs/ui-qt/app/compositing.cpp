/*
 * Asks the X server whether one screen's compositing-manager selection has an owner. The
 * application-level check takes the connection from Qt and the screen number from DISPLAY, then
 * passes both to that query. When Qt offers no X11 interface, or was built without xcb, it answers
 * true without asking.
 */
#include "ui-qt/app/compositing.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>

namespace marvek::ui_qt {

namespace {

// xcb replies are malloc'ed and belong to the caller, so unique_ptr must release them with free,
// not delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

}  // namespace

bool x11_compositing_manager(xcb_connection_t* connection, int screen) {
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  // The 1 is only_if_exists: an unknown name yields XCB_ATOM_NONE instead of creating the atom on
  // the server.
  const xcb_intern_atom_cookie_t atom_cookie =
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data());
  const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(
      xcb_intern_atom_reply(connection, atom_cookie, nullptr));
  // Nobody ever named the selection, so nobody owns it.
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                    nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

int x11_screen_number(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return 0;
  // Searching from the last colon skips dots in a host name: "a.b:1.2" gives 2.
  const std::size_t dot = display.find('.', colon);
  if (dot == std::string_view::npos) return 0;
  int screen = 0;
  const char* end = display.data() + display.size();
  const auto [ptr, ec] = std::from_chars(display.data() + dot + 1, end, screen);
  // Trailing characters (":1.2x"), an empty number, overflow and negatives all fall back to screen
  // 0.
  return ec == std::errc() && ptr == end && screen >= 0 ? screen : 0;
}

bool compositing_manager_running() {
#if QT_CONFIG(xcb)
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                 : nullptr;
  if (x11 == nullptr) return true;
  const char* display = std::getenv("DISPLAY");
  return x11_compositing_manager(x11->connection(),
                                 x11_screen_number(display != nullptr ? display : ""));
#else
  return true;
#endif
}

}  // namespace marvek::ui_qt
