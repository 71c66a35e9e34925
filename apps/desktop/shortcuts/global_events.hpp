#pragma once

// The two handlers that feed and guard the held-shortcut set beside the window's own keys: the
// system-wide shortcut events (pressed, released, labels, failure) and the window's activation,
// whose loss releases what the window's keys held.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shortcuts/bindings.hpp"

namespace marvek::desktop::shortcuts {

inline constexpr std::string_view kShortcutsLogTarget = "marvek::shortcuts";
inline constexpr std::string_view kUnavailableLog = "system-wide shortcuts are unavailable";
// The notice's detail when the portal task's channel closed without a failure.
inline constexpr std::string_view kTaskEnded = "the global shortcuts task ended";

// Takes the queued events first, then what the portal task sent, until nothing is pending. Each
// event is followed by `rerender`, then by its voice actions through `apply`. A failure, or the
// channel closing without one, drops the channel, the labels and everything the portal held,
// and sets the notice. Whether a portal session is still listened to.
bool apply_global_events(ShortcutBindings& state, const std::function<void(VoiceEvent)>& apply,
                         const std::function<void(const std::string&)>& log_unavailable,
                         const std::function<void()>& rerender = {});

// The info event of a failed portal session, with the failure as `reason`.
void log_shortcuts_unavailable(const std::string& reason);

// The window became active or inactive: inactive releases every pair held through the window's
// keys; the voice actions that results in, in order.
std::vector<VoiceEvent> window_activation_changed(ShortcutBindings& state, bool active);

}  // namespace marvek::desktop::shortcuts
