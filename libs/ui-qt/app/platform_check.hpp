#pragma once

// Whether a Qt platform can start. Qt aborts the whole process when it cannot connect to a
// display, so this runs before the application object is made and turns that case into an error.

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "ui-qt/app/qt_error.hpp"

namespace marvek::ui_qt {

// Reads an environment variable; null when it is not set.
using EnvReader = std::function<const char*(const char*)>;
// Whether a platform plug-in of this name is installed.
using PluginProbe = std::function<bool(std::string_view name)>;

// Usable when QT_QPA_PLATFORM names (in its ";"-separated list) a platform that needs no display
// variable, or one whose display variable is set (xcb: DISPLAY, wayland: WAYLAND_DISPLAY);
// without QT_QPA_PLATFORM, when DISPLAY or WAYLAND_DISPLAY is set.
Result<void, QtError> check_platform(const EnvReader& env, const PluginProbe& installed);
// The same against the process environment and Qt's plug-in folder.
Result<void, QtError> check_platform();

}  // namespace marvek::ui_qt
