#pragma once

// The main window's root state. It starts the client runtime, keeps the long-lived UI tasks
// that apply what comes back from it, and draws the client-side title bar with the window
// controls above a welcome text. Tasks, listeners and callbacks reach it only through a weak
// handle (state/access.hpp).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "client/client/model.hpp"
#include "client/native/handle.hpp"
#include "core/connect.hpp"
#include "session/config/load.hpp"
#include "session/profile/layout.hpp"
#include "state/access.hpp"
#include "state/events.hpp"
#include "ui-qt/window/window_host.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

class Desktop;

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

// The one-line status text; several warnings are one per line.
struct StatusMessage {
  std::string text;
  friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

// What the desktop keeps of a server beside its model.
struct ServerExtras {
  std::shared_ptr<const ui::Image> icon;
};

// The highest generation of the saved-server list written so far, shared with the writers.
struct SavedGeneration {
  std::mutex mutex;
  std::uint64_t value = 0;
};

// A request to the desktop-notification task.
struct NotificationRequest {
  std::string summary;
  std::string body;
  std::string tag;
  std::optional<std::vector<std::uint8_t>> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
};

inline constexpr std::size_t kDesktopEventCapacity = 64;
inline constexpr std::size_t kNotificationCapacity = 16;

// The operations of the desktop that its construction and its loops call and that live in
// their own modules; an empty one does nothing. Tests replace them to watch the calls.
struct DesktopCalls {
  // Applies one batch of the runtime's events (the batch is never empty).
  std::function<void(Desktop&, std::vector<client::native::ClientEvent>&&, ui::Context<Desktop>&)>
      apply_client_events;
  std::function<void(Desktop&, DesktopEvent&&, ui::Context<Desktop>&)> apply_client_event;
  // Drains the system-wide shortcut events; answers whether a portal session is active.
  std::function<bool(Desktop&, ui::Context<Desktop>&)> apply_global_events;
  std::function<void(Desktop&, ui::Window&, ui::Context<Desktop>&)> apply_appearance;
  std::function<void(Desktop&, std::size_t, ui::Window&, ui::Context<Desktop>&)> select_server_row;
  std::function<void(Desktop&, const core::connect::ConnectTarget&, ui::Window&,
                     ui::Context<Desktop>&)>
      open_server_link;
  std::function<void(Desktop&, ui::Context<Desktop>&)> refresh_bindings;
  std::function<void(Desktop&, ui::Context<Desktop>&)> refresh_server_icons;
  // Publishes a deferred settings change when due; answers whether one is still pending.
  std::function<bool(Desktop&, ui::Context<Desktop>&)> pace_settings_publish;
  // Whether a document link's server, channel or user element may still act.
  std::function<bool(const DocumentLinkTarget&, const Desktop&)> resolve_link_target;
  std::function<void(Desktop&, std::string_view, ui::Window&, ui::Context<Desktop>&)> open_link;
  // The notification task on the async runtime; it ends when its channel closes.
  std::function<void(runtime::Runtime&, sync::Receiver<NotificationRequest>)> run_notifications;
  // Replaces the client runtime's task bodies (tests).
  client::native::NativeHooks native;
};

class Desktop {
 public:
  Desktop() = default;
  Desktop(Desktop&&) noexcept = default;
  Desktop& operator=(Desktop&&) noexcept = default;
  // The exit save when one is due, then the fields in declaration order.
  ~Desktop();

  // Client model and saved servers
  client::client::Client client;
  std::map<std::string, ServerExtras, std::less<>> server_extras;
  std::uint64_t servers_save_generation = 0;
  std::shared_ptr<SavedGeneration> servers_saved_generation = std::make_shared<SavedGeneration>();
  bool servers_dirty = false;

  // Runtime, channels and tasks
  std::optional<client::native::ClientHandle> client_handle;
  runtime::Runtime* runtime = nullptr;
  std::optional<sync::Sender<DesktopEvent>> desktop_events;
  std::optional<sync::Sender<NotificationRequest>> notification_sender;
  sync::Notify shortcut_events;
  // Moves the runtime's events onto a channel the UI executor can wait on.
  runtime::Task<void> client_event_bridge;
  ui::Task<void> desktop_event_task;
  ui::Task<void> client_event_task;
  ui::Task<void> shortcut_task;

  // Profile and preferences
  session::layout::Profile profile;
  session::settings::ClientSettings settings;
  session::config::ManagedSettings config;
  bool settings_pacer_running = false;
  bool push_to_talk_held = false;
  bool push_to_mute_held = false;
  std::map<std::uint64_t, float> session_volumes;
  std::set<std::uint64_t> session_mutes;

  // Selection and composer
  ui::Entity<ui::kit::TextField> composer;
  std::optional<StatusMessage> status_message;

  // Focus handles
  ui::FocusHandle root_focus;
  ui::FocusHandle picker_focus;
  ui::FocusHandle spare_focus;
  ui::FocusHandle sidebar_focus_handle;
  ui::FocusHandle timeline_focus;

  WindowControls controls;
  DesktopCalls calls;
  std::vector<ui::Subscription> subscriptions;

  ui::AnyElement render(ui::Window& window, ui::Context<Desktop>& cx);

 private:
  // Cleared in a Desktop that was moved from, which has nothing to save or release.
  struct Live {
    bool live = true;
    Live() = default;
    Live(Live&& other) noexcept : live(std::exchange(other.live, false)) {}
    Live& operator=(Live&& other) noexcept {
      live = std::exchange(other.live, false);
      return *this;
    }
  };
  void release_fields();

  Live live_;
  TeardownMark teardown_;
};

inline constexpr std::string_view kWelcomeText = "Welcome to Marvek.";
inline constexpr std::string_view kComposerPlaceholder = "Write a message…";
inline constexpr std::string_view kComposerLabel = "Message";

// The Desktop of the main window, built inside the window's build step: starts the client
// runtime on `runtime` and spawns the three UI loops.
Desktop new_desktop(session::layout::Profile profile,
                    session::config::LoadedConfiguration configuration,
                    std::optional<core::connect::ConnectTarget> connect_target,
                    runtime::Runtime& runtime, WindowControls controls, ui::Window& window,
                    ui::Context<Desktop>& cx, DesktopCalls calls = {});

// The extras of the server at `row` of the model's list, by its id.
const ServerExtras* server_extras_entry(const Desktop& desktop, std::size_t row);

}  // namespace marvek::desktop::state
