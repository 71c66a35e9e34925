#pragma once

// The values a level control hands over and the Desktop's flush block: what is not yet saved or
// published, when the throttle last published, and the slider being dragged (its hold), during
// which nothing is saved. Types only, so the Desktop can hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ui/executor.hpp"

namespace marvek::settings {

struct UserVolume {
  std::string key;  // the user's stored key
  friend bool operator==(const UserVolume&, const UserVolume&) = default;
};
struct SessionVolume {
  std::uint64_t key = 0;  // the runtime key of a user without a stored key
  friend bool operator==(const SessionVolume&, const SessionVolume&) = default;
};
struct ServerVolume {
  std::string key;
  friend bool operator==(const ServerVolume&, const ServerVolume&) = default;
};
struct VoiceActivitySensitivity {
  friend bool operator==(const VoiceActivitySensitivity&,
                         const VoiceActivitySensitivity&) = default;
};
struct SoundVolume {
  friend bool operator==(const SoundVolume&, const SoundVolume&) = default;
};
// The variant order is the tag order.
using LevelTarget =
    std::variant<UserVolume, SessionVolume, ServerVolume, VoiceActivitySensitivity, SoundVolume>;

// Where a dragged slider lives: kind 0 an open context menu (`id` its id), kind 1 the settings
// view (`id` the Desktop's open count when the drag began).
struct HoldOrigin {
  std::uint8_t kind = 0;
  std::uint64_t id = 0;
  friend bool operator==(const HoldOrigin&, const HoldOrigin&) = default;
};
struct LevelHold {
  HoldOrigin origin;
  LevelTarget target;
  friend bool operator==(const LevelHold&, const LevelHold&) = default;
};

struct SettingsFlush {
  bool settings_dirty = false;            // live changes not yet saved
  bool settings_publish_pending = false;  // a publication the throttle held back
  std::optional<ui::Instant> settings_last_publish;
  std::optional<ui::Instant> settings_save_after;  // the save waits until 500 ms after this
  std::optional<LevelHold> hold;
  // The last save failed: a retry that fails too says nothing new, so a dismissed line stays away.
  bool save_failing = false;
};

}  // namespace marvek::settings
