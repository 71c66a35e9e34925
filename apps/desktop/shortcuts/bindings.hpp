#pragma once

// The shortcut bindings' state and the renewal of the portal task when the bound list changes;
// the holds are in shortcuts/hold, the matching in shortcuts/matching, the system-wide events
// in shortcuts/global_events. The state lives in the Desktop; everything runs on the UI thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "bus/shortcuts/labels.hpp"
#include "session/settings/record.hpp"
#include "shortcuts/hold.hpp"
#include "shortcuts/matching.hpp"
#include "ui/input.hpp"

namespace marvek::desktop::shortcuts {

using bus::shortcuts::GlobalShortcutEvent;

inline constexpr std::string_view kSystemWidePrefix = "System-wide: ";
inline constexpr std::string_view kRequestingTitle = "Requesting system-wide shortcuts…";
inline constexpr std::string_view kRequestingDetail = "The desktop may ask you to confirm them.";
inline constexpr std::string_view kUnavailableTitle =
    "System-wide shortcuts are not available on this desktop; they work while Marvek is focused.";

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
  // Events taken but not yet handled; handled before the channel's.
  std::deque<GlobalShortcutEvent> queued;
  runtime::Task<void> task;
  bus::shortcuts::LabelMap labels;
  std::optional<BindingStatus> status;
  HeldShortcuts held;
  StartPortalTask start_task;
};

// Matches, tracks and hands each voice event to `apply`; whether any binding matched.
bool dispatch_voice_shortcuts(ShortcutBindings& state,
                              const session::settings::ClientSettings& settings,
                              const ui::Keystroke& key, bool press,
                              const std::function<void(VoiceEvent)>& apply);

// Renews the portal task when the bound list changed; releases what was held (through
// `apply`) and raises `wake` then. Whether it changed.
bool refresh_bindings(ShortcutBindings& state, const session::settings::ClientSettings& settings,
                      const std::function<void(VoiceEvent)>& apply, sync::Notify& wake);

// "System-wide: " and the portal's label of a bound action, for the settings page.
std::optional<std::string> system_wide_label(const ShortcutBindings& state, std::uint8_t action);

}  // namespace marvek::desktop::shortcuts
