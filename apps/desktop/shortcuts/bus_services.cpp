/*
 * Connects the desktop's state to the bus layer by filling hooks with closures that start the
 * notifier and drive the system-wide shortcuts. Notification requests pass from a channel through
 * to_desktop_notification into a spawned notifier task. Voice events from a bindings refresh and
 * from portal events both end in apply_voice_shortcut, which updates the held flags and tells the
 * runtime. The hooks outlive install_bus_services, so the options and the toggle callback they use
 * are held by shared pointers captured by value.
 */
#include "shortcuts/bus_services.hpp"

#include <memory>
#include <utility>

#include "bus/shortcuts/portal_task.hpp"
#include "client/native/runtime.hpp"
#include "log/logging.hpp"
#include "settings_handlers/window.hpp"
#include "shortcuts/global_events.hpp"
#include "state/desktop.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::desktop::shortcuts {

namespace asio = boost::asio;

bus::notify::DesktopNotification to_desktop_notification(state::NotificationRequest&& request) {
  bus::notify::DesktopNotification out{std::move(request.tag), std::move(request.summary),
                                       std::move(request.body), std::nullopt};
  // Widening to 64 bits keeps w * h * 4 from wrapping; with both sides capped at 4096 the product
  // is at most 67108864.
  const std::uint64_t w = request.icon_width;
  const std::uint64_t h = request.icon_height;
  // A 2 by 3 picture must carry exactly 24 bytes. With 23 bytes, or with a side of 0, the image
  // stays empty and the text is still shown.
  if (request.icon_rgba && w >= 1 && w <= 4096 && h >= 1 && h <= 4096 &&
      request.icon_rgba->size() == w * h * 4) {
    out.image = bus::notify::NotificationImage{request.icon_width, request.icon_height,
                                               std::move(*request.icon_rgba)};
  }
  return out;
}

bus::LogSink program_log() {
  return [](const bus::LogEvent& e) {
    // Any level other than Debug and Warn is logged as Info.
    log::Level level = log::Level::Info;
    if (e.level == bus::LogLevel::Debug) level = log::Level::Debug;
    if (e.level == bus::LogLevel::Warn) level = log::Level::Warn;
    log::event(level, e.target, e.message, {log::Field{e.field, e.value}});
  };
}

void apply_voice_shortcut(state::Desktop& desktop, VoiceEvent event,
                          const std::function<void(state::Desktop&, bool deafen)>& toggle) {
  // Without a client the pointer is null; the held flags below are still kept up to date.
  client::native::ClientRuntime* rt =
      desktop.client_handle ? desktop.client_handle->runtime().get() : nullptr;
  switch (event.action) {
    case VoiceAction::PushToTalk:
      // Only a change goes further: a second press while the flag is already true tells neither
      // the runtime nor the settings.
      if (event.pressed == desktop.push_to_talk_held) return;
      desktop.push_to_talk_held = event.pressed;
      if (rt) client::native::set_push_to_talk(*rt, event.pressed);
      settings::tell_push_to_talk(desktop, event.pressed);
      return;
    case VoiceAction::PushToMute:
      desktop.push_to_mute_held = event.pressed;
      if (rt) client::native::set_push_to_mute(*rt, event.pressed);
      return;
    case VoiceAction::ToggleMute:
    case VoiceAction::ToggleDeafen:
      // Both toggles share one callback and ignore event.pressed, since the hold tracking yields a
      // toggle only for a press.
      if (toggle) toggle(desktop, event.action == VoiceAction::ToggleDeafen);
      return;
  }
}

void install_bus_services(state::DesktopCalls& calls, std::string app_id,
                          std::function<void(state::Desktop&, bool deafen)> toggle) {
  auto notify_options = std::make_shared<const bus::notify::NotifierOptions>(app_id, program_log());
  calls.run_notifications = [notify_options](runtime::Runtime& rt,
                                             sync::Receiver<state::NotificationRequest> rx) {
    // The receiver moves into shared ownership because the request source goes on reading it after
    // this hook has returned.
    auto requests = std::make_shared<sync::Receiver<state::NotificationRequest>>(std::move(rx));
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the closure must outlive each awaitable it returned. Holding it by shared pointer makes that
    // possible.
    auto next = std::make_shared<const bus::notify::NextRequest>(
        [requests]() -> asio::awaitable<std::optional<bus::notify::DesktopNotification>> {
          std::optional<state::NotificationRequest> r = co_await runtime::recv(*requests);
          if (!r) co_return std::nullopt;
          co_return to_desktop_notification(std::move(*r));
        });
    rt.spawn(bus::notify::run_notifier_from(next, notify_options)).detach();
  };

  auto portal_options =
      std::make_shared<const bus::shortcuts::PortalOptions>(app_id, program_log());
  auto shared_toggle =
      std::make_shared<std::function<void(state::Desktop&, bool)>>(std::move(toggle));
  calls.refresh_bindings = [portal_options, shared_toggle](state::Desktop& d,
                                                           ui::Context<state::Desktop>&) {
    ShortcutBindings& b = d.shortcut_bindings;
    // The starter is built once, by the first refresh that finds a runtime; earlier refreshes go
    // on without one. It keeps a raw runtime pointer, so that runtime must outlive every use of
    // start_task.
    if (!b.start_task && d.runtime) {
      runtime::Runtime* rt = d.runtime;
      b.start_task = [rt, portal_options](std::vector<ShortcutBinding> list,
                                          sync::Sender<GlobalShortcutEvent> tx) {
        return rt->spawn(
            bus::shortcuts::portal_task(std::move(list), std::move(tx), portal_options));
      };
    }
    // The callback borrows d and the toggle by reference, so it must not be kept beyond their
    // lifetime.
    refresh_bindings(
        b, d.settings, [&](VoiceEvent e) { apply_voice_shortcut(d, e, *shared_toggle); },
        d.shortcut_events);
  };
  calls.apply_global_events = [shared_toggle](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    return apply_global_events(
        d.shortcut_bindings, [&](VoiceEvent e) { apply_voice_shortcut(d, e, *shared_toggle); },
        log_shortcuts_unavailable, [&] { cx.notify(); });
  };
}

}  // namespace marvek::desktop::shortcuts
