/*
 * Predicts from environment variables and installed plug-ins whether Qt can start a platform,
 * without starting one. The overload with callbacks holds the decision; the one without arguments
 * feeds it getenv and a file lookup in Qt's plug-in folder. The first usable entry of
 * QT_QPA_PLATFORM ends the search with success.
 */
#include "ui-qt/app/platform_check.hpp"

#include <QLibraryInfo>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace marvek::ui_qt {

namespace {

// A variable set to the empty string counts as not set.
bool set(const EnvReader& env, const char* name) {
  const char* v = env(name);
  return v != nullptr && *v != '\0';
}

bool usable(std::string_view name, const EnvReader& env, const PluginProbe& installed) {
  if (name == "xcb") return set(env, "DISPLAY") && installed(name);
  // The prefix match also covers variants such as "wayland-egl".
  if (name.starts_with("wayland")) return set(env, "WAYLAND_DISPLAY") && installed(name);
  return installed(name);
}

}  // namespace

Result<void, QtError> check_platform(const EnvReader& env, const PluginProbe& installed) {
  const char* requested = env("QT_QPA_PLATFORM");
  if (requested == nullptr || *requested == '\0') {
    if (set(env, "DISPLAY") || set(env, "WAYLAND_DISPLAY")) return {};
    return fail(QtError::no_display());
  }
  const std::string_view list(requested);
  std::size_t pos = 0;
  // "wayland;xcb" has size 11: entries start at 0 and 8, then pos becomes 12 and the loop ends.
  // Empty entries are skipped.
  while (pos <= list.size()) {
    std::size_t end = list.find(';', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(pos, end - pos);
    entry = entry.substr(0, entry.find(':'));  // "vnc:size=800x600"
    if (!entry.empty() && usable(entry, env, installed)) return {};
    pos = end + 1;
  }
  if (list.find("xcb") != std::string_view::npos || list.find("wayland") != std::string_view::npos)
    return fail(QtError::no_display());
  return fail(QtError::unknown_platform(list));
}

Result<void, QtError> check_platform() {
  const std::filesystem::path plugins =
      std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
      "platforms";
  return check_platform([](const char* name) { return std::getenv(name); },
                        [&](std::string_view name) {
                          // "xcb" becomes libqxcb.so; plain "wayland" does not follow this pattern
                          // and is replaced below.
                          std::string file = "libq" + std::string(name) + ".so";
                          if (name == "wayland") file = "libqwayland-generic.so";
                          // With an error_code, a failed lookup returns false instead of throwing.
                          std::error_code ec;
                          return std::filesystem::exists(plugins / file, ec);
                        });
}

}  // namespace marvek::ui_qt
