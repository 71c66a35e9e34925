#pragma once

// Why the program could not start, shown in a small window of its own: a user who started it
// from a launcher or a link sees nothing of standard error.

#include <functional>
#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace marvek::desktop::main {

inline constexpr std::string_view kStartupFailureTitle = "Marvek could not start";

// The window's content: the heading, the reason and a "Close" button, which Enter and Escape
// press too. `close` ends the window.
struct StartupFailureView {
  std::string reason;
  ui::FocusHandle focus;
  std::function<void(ui::Window&, ui::App&)> close;

  ui::AnyElement render(ui::Window& window, ui::Context<StartupFailureView>& cx);
};

// Shows `reason` in a window titled kStartupFailureTitle and returns once the user closed the window. Returns at once where no window
// can be seen: without a display, or on an offscreen platform.
void show_startup_failure(const std::string& reason);

}  // namespace marvek::desktop::main
