#pragma once

// The values behind the runtime's shared slots, and the settings copies the client model keeps.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "client/settings.hpp"
#include "session/settings/record.hpp"

namespace marvek::client::native {

// The desktop's choices for users without a stored key, shared with the server sessions.
using SessionAudioChoices = ::marvek::client::settings::SessionAudioChoices;

// Per-user playback choices, keyed by user key.
struct AudioAdjustments {
  std::map<std::string, bool> local_mutes;
  std::map<std::string, float> volumes;
  friend bool operator==(const AudioAdjustments&, const AudioAdjustments&) = default;
};

struct VoiceShortcutState {
  std::optional<std::chrono::steady_clock::time_point> push_to_talk_released_at;
  bool push_to_talk_held = false;
  bool push_to_mute_held = false;
  // A local audio test runs (the settings window's check): it holds transmission as push-to-mute
  // does, since the test's microphone is the live one, and leaves the user's mute alone.
  // `audio_check` names the check task registered last, the only one whose end releases it.
  bool audio_test_held = false;
  std::uint64_t audio_check = 0;
  bool transmission_held() const noexcept { return push_to_mute_held || audio_test_held; }
  friend bool operator==(const VoiceShortcutState&, const VoiceShortcutState&) = default;
};

// Two runtime-wide flags; the client model turns the second on when it is built.
struct RuntimeFlags {
  bool first = false;
  bool second = false;
  friend bool operator==(const RuntimeFlags&, const RuntimeFlags&) = default;
};

// One server's own voice state. A new connection starts muted, deafened as asked.
struct VoiceState {
  bool first = false;
  bool self_mute = true;
  bool self_deaf = false;
  friend bool operator==(const VoiceState&, const VoiceState&) = default;
};

struct ModelSettings {
  std::map<std::string, std::string> nicknames;
  std::map<std::string, std::string> friends;
  bool notifications = true;
  bool friend_notifications = false;
  bool send_typing = true;
  bool push_to_talk = false;
  friend bool operator==(const ModelSettings&, const ModelSettings&) = default;
};

ModelSettings model_settings_from(const session::settings::ClientSettings& settings);

// What the audio path takes from the settings: the chosen devices (none: the system default)
// and its four switches.
struct MediaSettings {
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
  bool noise_suppression = true;
  bool automatic_gain = true;
  bool echo_cancellation = true;  // any echo mode but off
  bool push_to_talk = false;
  friend bool operator==(const MediaSettings&, const MediaSettings&) = default;
};

MediaSettings media_settings_from(const session::settings::ClientSettings& settings);

}  // namespace marvek::client::native
