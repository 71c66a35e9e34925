#pragma once

// Which shortcut actions are held and through which source (the window's own keys, or the
// system-wide shortcuts portal), and the voice actions that a press or a release gives.
// Push-to-talk and push-to-mute last from the first press of any source to the last release;
// a toggle acts once per press.

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace marvek::desktop::shortcuts {

inline constexpr std::uint8_t kWindowSource = 0;
inline constexpr std::uint8_t kPortalSource = 1;

// The values the press tracking yields.
enum class VoiceAction : std::uint8_t { PushToTalk, PushToMute, ToggleMute, ToggleDeafen };
struct VoiceEvent {
  VoiceAction action = VoiceAction::PushToTalk;
  bool pressed = false;
  friend bool operator==(const VoiceEvent&, const VoiceEvent&) = default;
};

// (action id, source) pairs whose key is down.
using HeldShortcuts = std::set<std::pair<std::uint8_t, std::uint8_t>>;

// A press or release of one action through one source; at most one voice action. A repeated
// press of a held pair gives nothing.
std::optional<VoiceEvent> track_shortcut_hold(HeldShortcuts& held, std::uint8_t action,
                                              std::uint8_t source, bool pressed);

// Releases everything held through `source`; the releases of the actions no other source holds.
std::vector<VoiceEvent> release_shortcut_source(HeldShortcuts& held, std::uint8_t source);

}  // namespace marvek::desktop::shortcuts
