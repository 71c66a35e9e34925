#pragma once

// The main window's set-up: the kit, the program's key bindings, quitting on a termination
// signal or when the last window has closed, the window's options, and the Desktop inside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "cli/args.hpp"
#include "core/connect.hpp"
#include "main/signals.hpp"
#include "session/config/load.hpp"
#include "session/profile/layout.hpp"
#include "ui-qt/app/qt_application.hpp"
#include "ui/kit/root/root_view.hpp"
#include "ui/ui.hpp"
#include "view/app_icon.hpp"
#include "zoom/zoom.hpp"

namespace marvek::desktop::main {

inline constexpr std::string_view kAppId = "org.marvek.Marvek";
inline constexpr std::string_view kWindowTitle = "Marvek";
inline constexpr ui::Size kWindowSize{1280, 820};
inline constexpr ui::Size kMinimumSize{860, 520};
inline constexpr int kIconEdge = 128;
inline constexpr std::size_t kIconBytes = 128 * 128 * 4;

// A message for the program entry when the window cannot be opened; UI thread only.
using StartupError = std::shared_ptr<std::optional<std::string>>;

// What start-up hands the main window; open_main_window takes it over.
struct StartupItems {
  runtime::Runtime* runtime = nullptr;
  std::vector<SignalStream> signals;  // SIGTERM, SIGINT, SIGHUP
  std::vector<std::filesystem::path> offers;
  session::layout::Profile profile;
  session::config::LoadedConfiguration configuration;
  std::optional<core::connect::ConnectTarget> connect_target;
  StartupError startup_error;
  bool autostart = false;
  WindowDecorations window_decorations = WindowDecorations::Auto;
};

// The zoom bindings in one batch, then ctrl-w and alt-d in the text input's context.
void bind_keys(ui::App& app);

// auto: client-side under X11 ("xcb") with a compositing manager, else what the host does
// without a preference (server-side).
ui_qt::Decorations resolve_decorations(WindowDecorations preference, std::string_view platform,
                                       bool compositing = true);

// The icon from the rendered application icon: its bytes swapped from BGRA to RGBA, and only
// when it holds at least 128 × 128 × 4 bytes.
std::shared_ptr<const ui::Image> window_icon(Result<view::RenderedImage, std::string> rendered);

// The window's options for this preference and platform.
ui_qt::HostOptions window_options(const StartupItems& items, std::string_view platform,
                                  bool compositing = true);

// Opens the window; an error text when it cannot be opened. Tests replace it.
using WindowOpener = std::function<Result<ui_qt::WindowHost*, std::string>(
    ui_qt::QtApplication& qt, const ui_qt::HostOptions& options,
    std::function<ui::Entity<ui::kit::Root>(ui::Window&, ui::App&)> build)>;
WindowOpener default_window_opener();

// Quits `qt` on the first delivered signal (one UI task per stream).
ui::Task<void> quit_on_signal(runtime::Runtime& runtime, SignalStream stream,
                              ui_qt::QtApplication& qt);
// Quits at once.
ui::Task<void> quit_after_failed_start(ui_qt::QtApplication& qt);

// The launch step: everything above, in order. Returns the window it opened, or null when it
// could not (the message is then in the startup error and the application quits). The runtime
// must outlive `qt`'s application: the tasks left in it (some not yet started) use the runtime.
ui_qt::WindowHost* open_main_window(StartupItems items, ui_qt::QtApplication& qt,
                                    const WindowOpener& opener = default_window_opener());

}  // namespace marvek::desktop::main
