/*
 * Turns key presses and releases from two sources into at most one voice event each. The caller
 * owns the held set, which is the only state; an action starts with its first holder and ends with
 * its last. Releasing a whole source runs each of its actions through track_shortcut_hold, so both
 * paths follow the same rule.
 */
#include "shortcuts/hold.hpp"

#include <algorithm>

namespace marvek::desktop::shortcuts {

namespace {

std::optional<VoiceEvent> press_action(std::uint8_t action) {
  switch (action) {
    case 0:
      return VoiceEvent{VoiceAction::PushToTalk, true};
    case 1:
      return VoiceEvent{VoiceAction::ToggleMute, true};
    case 2:
      return VoiceEvent{VoiceAction::ToggleDeafen, true};
    case 3:
      return VoiceEvent{VoiceAction::PushToMute, true};
    default:
      return std::nullopt;
  }
}

// Toggles act on the press alone, so ids 1 and 2 give nothing here.
std::optional<VoiceEvent> release_action(std::uint8_t action) {
  if (action == 0) return VoiceEvent{VoiceAction::PushToTalk, false};
  if (action == 3) return VoiceEvent{VoiceAction::PushToMute, false};
  return std::nullopt;
}

bool held_by_any(const HeldShortcuts& held, std::uint8_t action) {
  return std::any_of(held.begin(), held.end(), [&](const auto& h) { return h.first == action; });
}

}  // namespace

std::optional<VoiceEvent> track_shortcut_hold(HeldShortcuts& held, std::uint8_t action,
                                              std::uint8_t source, bool pressed) {
  if (pressed) {
    if (held.contains({action, source})) return std::nullopt;  // key repeat
    // Must be read before the insert, after which it would always be true.
    const bool before = held_by_any(held, action);
    held.insert({action, source});
    return before ? std::nullopt : press_action(action);
  }
  // Erasing an absent pair does nothing, yet the release is still reported: with an empty set,
  // action 0 yields push-to-talk false.
  held.erase({action, source});
  return held_by_any(held, action) ? std::nullopt : release_action(action);
}

std::vector<VoiceEvent> release_shortcut_source(HeldShortcuts& held, std::uint8_t source) {
  // The ids are collected first because track_shortcut_hold erases from the set, which would
  // invalidate the iterator of a loop over it.
  std::vector<std::uint8_t> actions;
  for (const auto& [action, s] : held) {
    if (s == source) actions.push_back(action);
  }
  std::vector<VoiceEvent> out;
  for (std::uint8_t action : actions) {
    if (auto event = track_shortcut_hold(held, action, source, false)) out.push_back(*event);
  }
  return out;
}

}  // namespace marvek::desktop::shortcuts
