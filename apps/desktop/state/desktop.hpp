#pragma once

// The main window's state. For now a placeholder: it keeps what start-up hands it (the profile,
// the configuration, the connect target) and draws the client-side title bar with the window
// controls above a welcome text.

#include <functional>
#include <optional>

#include "core/connect.hpp"
#include "session/config/load.hpp"
#include "session/profile/layout.hpp"
#include "ui-qt/window/window_host.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

// What the title bar asks of the platform window.
struct WindowControls {
  // The window has no frame of the platform's: the view offers the resize edges too.
  bool client_side = false;
  std::function<void()> start_move;
  std::function<void(ui_qt::ResizeEdge)> start_resize;
  std::function<void()> minimize;
  std::function<void()> toggle_maximize;
  std::function<void()> close;
  std::function<bool()> maximized;
};

// Logs the teardown once, when the state that owns it goes (not when it is moved from).
class TeardownMark {
 public:
  TeardownMark() = default;
  TeardownMark(TeardownMark&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
  TeardownMark& operator=(TeardownMark&& other) noexcept;
  TeardownMark(const TeardownMark&) = delete;
  TeardownMark& operator=(const TeardownMark&) = delete;
  ~TeardownMark();

 private:
  bool armed_ = true;
};

class Desktop {
 public:
  session::layout::Profile profile;
  session::config::LoadedConfiguration configuration;
  std::optional<core::connect::ConnectTarget> connect_target;
  WindowControls controls;

  ui::AnyElement render(ui::Window& window, ui::Context<Desktop>& cx);

 private:
  TeardownMark teardown_;
};

inline constexpr std::string_view kWelcomeText = "Welcome to Marvek.";

// The Desktop of the main window, built inside the window's build step.
Desktop new_desktop(session::layout::Profile profile,
                    session::config::LoadedConfiguration configuration,
                    std::optional<core::connect::ConnectTarget> connect_target,
                    WindowControls controls, ui::Window& window, ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state
