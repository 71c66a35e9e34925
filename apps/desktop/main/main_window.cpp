#include "main/main_window.hpp"

#include <fmt/format.h>

#include "acl/parents.hpp"
#include "acl_handlers/operations.hpp"
#include "actions/input_actions.hpp"
#include "actions/update_actions.hpp"
#include "base/sync/channel.hpp"
#include "handlers/channel_edit.hpp"
#include "log/logging.hpp"
#include "portal/portal_platform.hpp"
#include "preferences/setters.hpp"
#include "profile_comment/comment_record.hpp"
#include "shortcuts/bus_services.hpp"
#include "state/desktop.hpp"
#include "transfer/tasks.hpp"
#include "ui-qt/app/compositing.hpp"
#include "ui/async/wait.hpp"
#include "ui/kit/kit.hpp"
#include "ui/text/text_input.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::main {
namespace {

// The keystroke texts are fixed: one that does not parse is a defect of the program.
ui::KeyBinding binding(std::string_view keystroke, ui::AnyAction action,
                       std::optional<std::string_view> context = std::nullopt) {
  auto made = ui::KeyBinding::make(keystroke, std::move(action), context);
  if (!made) ui::detail::fatal("a built-in key binding does not parse");
  return std::move(*made);
}

// The UI tasks that live as long as the application.
struct LaunchTasks {
  std::vector<ui::Task<void>> tasks;
};

void keep(ui::App& app, ui::Task<void> task) {
  app.global_or_default<LaunchTasks>().tasks.push_back(std::move(task));
}

}  // namespace

void bind_keys(ui::App& app) {
  std::vector<ui::KeyBinding> zoom;
  zoom.push_back(binding("ctrl-=", ZoomIn{}));
  zoom.push_back(binding("ctrl-+", ZoomIn{}));
  zoom.push_back(binding("ctrl--", ZoomOut{}));
  zoom.push_back(binding("ctrl-0", ResetZoom{}));
  for (ui::KeyBinding& b : zoom) app.keymap().add(std::move(b));
  app.keymap().add(binding("ctrl-w", ui::input::DeleteToPreviousWordStart{}, "Input"));
  app.keymap().add(binding("alt-d", ui::input::DeleteToNextWordEnd{}, "Input"));
  app.action_registry().add<ZoomIn>();
  app.action_registry().add<ZoomOut>();
  app.action_registry().add<ResetZoom>();
}

ui_qt::Decorations resolve_decorations(WindowDecorations preference, std::string_view platform,
                                       bool compositing) {
  switch (preference) {
    case WindowDecorations::Server:
      return ui_qt::Decorations::Server;
    case WindowDecorations::Client:
      return ui_qt::Decorations::Client;
    case WindowDecorations::Auto:
      break;
  }
  // Without a preference the host leaves the frame to the compositor. On X11 without a
  // compositing manager the window cannot be translucent: a frame of its own would show its
  // shadow margin as an opaque band, so the window manager draws it.
  return platform == "xcb" && compositing ? ui_qt::Decorations::Client : ui_qt::Decorations::Server;
}

std::shared_ptr<const ui::Image> window_icon(Result<view::RenderedImage, std::string> rendered) {
  if (!rendered) return nullptr;
  std::vector<std::uint8_t> rgba = std::move(rendered->bgra);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  if (rgba.size() < kIconBytes) return nullptr;
  rgba.resize(kIconBytes);
  auto image = ui::Image::from_rgba(kIconEdge, kIconEdge, std::move(rgba));
  return image ? *image : nullptr;
}

ui_qt::HostOptions window_options(const StartupItems& items, std::string_view platform,
                                  bool compositing) {
  ui_qt::HostOptions options;
  options.size = kWindowSize;
  options.min_size = kMinimumSize;
  options.centered = true;
  options.title = std::string(kWindowTitle);
  options.app_id = std::string(kAppId);
  options.decorations = resolve_decorations(items.window_decorations, platform, compositing);
  options.icon = window_icon(view::app_icon_image(kIconEdge));
  options.start_minimized = items.autostart;
  return options;
}

WindowOpener default_window_opener() {
  return [](ui_qt::QtApplication& qt, const ui_qt::HostOptions& options,
            std::function<ui::Entity<ui::kit::Root>(ui::Window&, ui::App&)> build)
             -> Result<ui_qt::WindowHost*, std::string> {
    ui_qt::WindowHost& host = qt.open_window<ui::kit::Root>(options, std::move(build));
    // Qt reports a platform window it could not make only through a missing handle.
    if (host.handle() == nullptr) {
      host.close_window();
      return fail(std::string("the platform could not create the window"));
    }
    return &host;
  };
}

ui::Task<void> quit_on_signal(runtime::Runtime& runtime, SignalStream stream,
                              ui_qt::QtApplication& qt) {
  sync::RemoteTask<Result<bool, runtime::RuntimeError>> delivery =
      runtime::spawn_on_runtime(runtime, stream.next());
  std::optional<Result<bool, runtime::RuntimeError>> delivered =
      co_await ui::join(std::move(delivery));
  if (delivered && *delivered && **delivered) qt.quit();
}

// The toolkit's platform, which the portal platform wraps and keeps alive.
struct ToolkitPlatform {
  std::shared_ptr<ui::Platform> platform;
};

// The pickers go to the desktop portal; the rest stays with the toolkit's platform. Opening the
// main window again (as tests do) puts a new portal platform over the toolkit's, on the runtime
// given now.
void use_portal_platform(ui::App& app, runtime::Runtime& runtime) {
  struct Held {
    Held(std::shared_ptr<ui::Platform> toolkit, runtime::Runtime& rt)
        : inner(std::move(toolkit)), portal(*inner, rt) {}
    std::shared_ptr<ui::Platform> inner;
    portal::PortalPlatform portal;
  };
  std::shared_ptr<ui::Platform>& toolkit = app.global_or_default<ToolkitPlatform>().platform;
  app.wrap_platform([&](std::shared_ptr<ui::Platform> current) {
    if (!toolkit) toolkit = std::move(current);
    auto held = std::make_shared<Held>(toolkit, runtime);
    return std::shared_ptr<ui::Platform>(held, &held->portal);
  });
}

// The desktop's colour scheme, watched on the runtime, reaches the windows here on the UI
// thread; the runtime side only sends into the channel. Dropping this task (with the
// application) cancels the watch. It ends when the watch does, e.g. without a session bus.
ui::Task<void> follow_appearance(runtime::Runtime& runtime, ui::App& app) {
  // Scheme changes come at a human pace; a full buffer drops one.
  std::pair<sync::Sender<ui::WindowAppearance>, sync::Receiver<ui::WindowAppearance>> made =
      sync::channel<ui::WindowAppearance>(16);
  sync::Receiver<ui::WindowAppearance> rx = std::move(made.second);
  runtime::Task<void> watch = portal::watch_appearance(
      runtime, [tx = std::move(made.first)](ui::WindowAppearance appearance) mutable {
        (void)tx.try_send(appearance);
      });
  for (;;) {
    std::optional<ui::WindowAppearance> appearance = co_await ui::recv(rx);
    if (!appearance) break;
    for (const std::unique_ptr<ui::Window>& window : app.windows()) {
      window->set_appearance(*appearance);
      const bool dark = window->appearance() == ui::WindowAppearance::Dark;
      log::debug(log::kMarvek, "a window follows the desktop's colour scheme",
                 {log::Field{"appearance", dark ? "dark" : "light"}});
    }
  }
}

ui::Task<void> quit_after_failed_start(ui_qt::QtApplication& qt) {
  qt.quit();
  co_return;
}

ui_qt::WindowHost* open_main_window(StartupItems items, ui_qt::QtApplication& qt,
                                    const WindowOpener& opener) {
  ui::App& app = qt.app();
  use_portal_platform(app, *items.runtime);
  ui::kit::init(app);
  bind_keys(app);

  for (SignalStream& stream : items.signals) {
    keep(app, ui::spawn(app.executor(), quit_on_signal(*items.runtime, std::move(stream), qt)));
  }
  items.signals.clear();

  qt.on_window_closed(
      [](ui_qt::QtApplication& q) { quit_when_no_windows(q.open_windows(), [&q] { q.quit(); }); });

  const ui_qt::HostOptions options =
      window_options(items, qt.platform_name(), ui_qt::compositing_manager_running());
  // The build step runs inside the opener, before the host exists; the controls reach the host
  // once it does.
  auto host_cell = std::make_shared<ui_qt::WindowHost*>(nullptr);
  state::WindowControls controls;
  controls.client_side = options.decorations == ui_qt::Decorations::Client;
  controls.start_resize = [host_cell](ui_qt::ResizeEdge edge) {
    if (*host_cell != nullptr) (*host_cell)->start_resize(edge);
  };
  controls.start_move = [host_cell] {
    if (*host_cell != nullptr) (*host_cell)->start_move();
  };
  controls.minimize = [host_cell] {
    if (*host_cell != nullptr) (*host_cell)->minimize();
  };
  controls.toggle_maximize = [host_cell] {
    if (*host_cell != nullptr) (*host_cell)->toggle_maximize();
  };
  controls.close = [host_cell] {
    if (*host_cell != nullptr) (*host_cell)->close_window();
  };
  controls.maximized = [host_cell] {
    return *host_cell != nullptr && (*host_cell)->state() == ui_qt::WindowState::Maximized;
  };
  controls.fullscreen = [host_cell] {
    return *host_cell != nullptr && (*host_cell)->state() == ui_qt::WindowState::FullScreen;
  };
  controls.toggle_fullscreen = [host_cell] {
    if (*host_cell == nullptr) return;
    if ((*host_cell)->state() == ui_qt::WindowState::FullScreen) {
      (*host_cell)->showNormal();
    } else {
      (*host_cell)->showFullScreen();
    }
  };

  auto built = std::make_shared<ui::WeakEntity<state::Desktop>>();
  auto build = [&items, &qt, controls, built](ui::Window& window,
                                              ui::App& a) -> ui::Entity<ui::kit::Root> {
    // The title is the host's option: the window opens with it.
    ui::Entity<state::Desktop> desktop =
        a.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
          // Notifications and system-wide shortcuts go over the session bus; the toggles
          // wait for the voice module.
          state::DesktopCalls calls;
          shortcuts::install_bus_services(calls, std::string(kAppId), voice::toggle_by_shortcut);
          settings::install_preference_calls(calls);
          actions::install_update_actions(calls, [&qt] { qt.quit(); });
          acl_editor::parents::install_parent_check(calls);
          acl_editor::install_account_lookups(calls);
          profile_comment::install_comment_intake(calls);
          // An open channel editor takes a description that arrives after it opened.
          dialogs::install_channel_edit_intake(calls);
          state::Desktop made =
              state::new_desktop(std::move(items.profile), std::move(items.configuration),
                                 std::move(items.connect_target), *items.runtime, controls, window,
                                 cx, std::move(calls));
          // The window opens at the saved zoom, before its first frame.
          appearance::apply_zoom(made, window);
          return made;
        });
    *built = desktop.downgrade();
    // Files named with --offer wait until the conversation the start-up link opened (else the
    // selected one) can take them.
    if (!items.offers.empty()) {
      desktop.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
        transfer::spawn_command_line_offers(d, std::move(items.offers), cx);
      });
    }
    return a.new_entity<ui::kit::Root>(
        [&](ui::Context<ui::kit::Root>&) { return ui::kit::Root(ui::AnyView(desktop)); });
  };

  Result<ui_qt::WindowHost*, std::string> opened = opener(qt, options, std::move(build));
  if (!opened) {
    *items.startup_error = fmt::format("could not open the desktop window: {}", opened.error());
    keep(app, ui::spawn(app.executor(), quit_after_failed_start(qt)));
    return nullptr;
  }
  ui_qt::WindowHost* host = *opened;
  *host_cell = host;
  keep(app, ui::spawn(app.executor(), follow_appearance(*items.runtime, app)));
  // The maximise button shows the state the window is in.
  host->on_state_changed([built, &app](ui_qt::WindowState) {
    (void)built->update(app, [](state::Desktop&, ui::Context<state::Desktop>& cx) { cx.notify(); });
  });
  return host;
}

}  // namespace marvek::desktop::main
