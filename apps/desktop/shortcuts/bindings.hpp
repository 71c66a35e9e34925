#pragma once

// The shortcut bindings: which of the seven actions are bound and live, how a window key event
// matches them, how presses of the window and of the system-wide portal combine into voice
// events, and the renewal of the portal task when the bound list changes. The state lives in
// the Desktop; everything here runs on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "bus/shortcuts/labels.hpp"
#include "session/settings/record.hpp"
#include "ui/input.hpp"

namespace marvek::desktop::shortcuts {

using bus::shortcuts::GlobalShortcutEvent;
using bus::shortcuts::ShortcutBinding;

inline constexpr std::uint8_t kWindowSource = 0;
inline constexpr std::uint8_t kPortalSource = 1;
inline constexpr std::string_view kSystemWidePrefix = "System-wide: ";
inline constexpr std::string_view kRequestingTitle = "Requesting system-wide shortcuts…";
inline constexpr std::string_view kRequestingDetail = "The desktop may ask you to confirm them.";
inline constexpr std::string_view kUnavailableTitle =
    "System-wide shortcuts are not available on this desktop; they work while Marvek is focused.";

// The values the press tracking yields.
enum class VoiceAction : std::uint8_t { PushToTalk, PushToMute, ToggleMute, ToggleDeafen };
struct VoiceEvent {
  VoiceAction action = VoiceAction::PushToTalk;
  bool pressed = false;
  friend bool operator==(const VoiceEvent&, const VoiceEvent&) = default;
};

// (action id, source) pairs whose key is down.
using HeldShortcuts = std::set<std::pair<std::uint8_t, std::uint8_t>>;

struct BindingStatus {
  std::string title;
  std::string detail;
  friend bool operator==(const BindingStatus&, const BindingStatus&) = default;
};

// Starts the portal task for a list on a fresh channel (the bus task in the program).
using StartPortalTask = std::function<runtime::Task<void>(std::vector<ShortcutBinding>,
                                                          sync::Sender<GlobalShortcutEvent>)>;

struct ShortcutBindings {
  std::optional<std::vector<ShortcutBinding>> bound;
  // The running portal session: its channel and task.
  std::optional<sync::Receiver<GlobalShortcutEvent>> events;
  runtime::Task<void> task;
  bus::shortcuts::LabelMap labels;
  std::optional<BindingStatus> status;
  HeldShortcuts held;
  StartPortalTask start_task;
};

// Whether the action's rule allows it under these settings.
bool is_live(std::uint8_t action, const session::settings::ClientSettings& settings);
// The next id from `*next` on whose rule allows it and whose entry exists and is not "none".
std::optional<ShortcutBinding> next_bound_shortcut(const session::settings::ClientSettings& s,
                                                   std::uint8_t* next);
std::vector<ShortcutBinding> bound_shortcuts(const session::settings::ClientSettings& settings);

// The ids of the live bindings that a window key event matches, in id order.
std::vector<std::uint8_t> matching_bindings(const HeldShortcuts& held,
                                            const session::settings::ClientSettings& settings,
                                            const ui::Keystroke& key, bool press);

std::optional<VoiceEvent> track_shortcut_key(HeldShortcuts& held, std::uint8_t action,
                                             std::uint8_t source, bool press);

// Matches, tracks and hands each voice event to `apply`; whether any binding matched.
bool dispatch_voice_shortcuts(ShortcutBindings& state,
                              const session::settings::ClientSettings& settings,
                              const ui::Keystroke& key, bool press,
                              const std::function<void(VoiceEvent)>& apply);

// Renews the portal task when the bound list changed; releases what was held (through
// `apply`) and raises `wake` then. Whether it changed.
bool refresh_bindings(ShortcutBindings& state, const session::settings::ClientSettings& settings,
                      const std::function<void(VoiceEvent)>& apply, sync::Notify& wake);

// Applies what the portal task sent; whether a portal session is still listened to.
// `log_unavailable` gets the failure's text.
bool apply_global_events(ShortcutBindings& state, const std::function<void(VoiceEvent)>& apply,
                         const std::function<void(const std::string&)>& log_unavailable);

// "System-wide: " and the portal's label of a bound action, for the settings page.
std::optional<std::string> system_wide_label(const ShortcutBindings& state, std::uint8_t action);

}  // namespace marvek::desktop::shortcuts
