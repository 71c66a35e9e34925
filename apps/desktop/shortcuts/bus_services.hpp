#pragma once

// What the desktop runs over the session bus: the notifier behind the Desktop's notification
// channel, the system-wide shortcut task behind its bindings, and the voice actions both
// sources end in. install_bus_services fills the Desktop's hooks for them.

#include <functional>
#include <string>

#include "bus/notify/notifier.hpp"
#include "bus/portal/portal.hpp"
#include "shortcuts/bindings.hpp"

namespace marvek::desktop::state {
class Desktop;
struct DesktopCalls;
struct NotificationRequest;
}  // namespace marvek::desktop::state

namespace marvek::desktop::shortcuts {

// The request of the Desktop as the notifier takes it; a picture whose size does not add up is
// dropped (the request stays).
bus::notify::DesktopNotification to_desktop_notification(state::NotificationRequest&& request);

// The bus layer's log events in the program's log.
bus::LogSink program_log();

// Push-to-talk and push-to-mute go to the runtime; the toggles to `toggle` (false: mute).
void apply_voice_shortcut(state::Desktop& desktop, VoiceEvent event,
                          const std::function<void(state::Desktop&, bool deafen)>& toggle);

// Sets run_notifications, refresh_bindings and apply_global_events.
void install_bus_services(state::DesktopCalls& calls, std::string app_id,
                          std::function<void(state::Desktop&, bool deafen)> toggle);

}  // namespace marvek::desktop::shortcuts
