/*
 * Runs the callback form of check_platform over a table of environments. A map stands in for the
 * process environment and a fixed list for the plug-in folder, so results do not depend on the
 * machine running the test.
 */
#include "ui-qt/app/platform_check.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace marvek::ui_qt {
namespace {

TEST(CheckPlatform, NeedsADisplayOrAPlatformThatNeedsNone) {
  struct Case {
    std::map<std::string, std::string> env;
    bool usable;
    const char* message;  // when not usable
  };
  const char* no_display =
      "no display is available: set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM";
  const Case cases[] = {
      {{}, false, no_display},
      {{{"DISPLAY", ""}}, false, no_display},
      {{{"DISPLAY", ":7"}}, true, ""},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, ""},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true, ""},
      {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true, ""},
      // xcb without DISPLAY would abort inside Qt.
      {{{"QT_QPA_PLATFORM", "xcb"}}, false, no_display},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":7"}}, true, ""},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":7"}}, true, ""},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":7"}}, false, no_display},
      {{{"QT_QPA_PLATFORM", "cocoa"}, {"DISPLAY", ":7"}},
       false,
       "the display platform \"cocoa\" cannot start here"},
  };
  // "cocoa" is left out on purpose of the table: its row has DISPLAY set, yet must end in the
  // unknown-platform error.
  const auto installed = [](std::string_view name) {
    return name == "xcb" || name == "offscreen" || name == "vnc" || name == "wayland";
  };
  for (const Case& c : cases) {
    const auto env = [&](const char* name) -> const char* {
      // A missing key gives null and an empty value gives "", so both forms of unset are
      // exercised. The pointer stays valid because the table outlives the call.
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto result = check_platform(env, installed);
    // Names the failing row, for example "DISPLAY=:7 QT_QPA_PLATFORM=xcb ", in the map's key
    // order.
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(result.has_value(), c.usable) << label;
    if (!result) {
      EXPECT_EQ(result.error().message(), c.message) << label;
    }
  }
}

}  // namespace
}  // namespace marvek::ui_qt
