#pragma once

// The participant volume controls of the call window: a press or a drag on a participant's
// slider sets the volume (the cube of the slider position, and unmutes), the mute control
// toggles, the arrow, Home and End keys step by 5 % of the slider's travel, and the hovered
// participant is tracked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace marvek::desktop::native_call {

struct ParticipantVolume {
  float volume = 1.0f;
  bool muted = false;
  friend bool operator==(const ParticipantVolume&, const ParticipantVolume&) = default;
};

// The open volume control (popover) of one participant.
struct VolumeControl {
  std::uint64_t participant = 0;
  ParticipantVolume value;
  std::string name;
};

// The call window's participant state. A participant absent from the map plays at 1.0,
// unmuted.
struct ParticipantVolumes {
  std::optional<std::uint64_t> hovered_participant;
  std::map<std::uint64_t, ParticipantVolume> participant_volumes;
  std::optional<VolumeControl> volume_control;
};

// A slider's laid-out left edge and width (px).
struct SliderBounds {
  float left = 0;
  float width = 0;
};

inline constexpr float kVolumeKeyStep = 0.05f;

// The volume at pointer position `x`: the clamped fraction of the slider (against a width of
// at least 1 px) cubed; exactly 1 at the right end and 0 for a fraction that is not a number.
float slider_volume(SliderBounds slider, float x);

// Opens (or refreshes) the participant's volume control with its current values.
void open_participant_volume(ParticipantVolumes& state, std::uint64_t participant,
                             std::string_view name = {});

// A press on the slider, and a move with the primary button held: stores (volume, unmuted).
// A move without the primary button changes nothing. Whether the state changed.
void on_volume_press(ParticipantVolumes& state, SliderBounds slider, std::uint64_t participant,
                     float x);
bool on_volume_drag(ParticipantVolumes& state, SliderBounds slider, std::uint64_t participant,
                    float x, bool primary_held);

// Entering sets the hovered participant; leaving clears it only when it is this one.
void on_participant_hover(ParticipantVolumes& state, std::uint64_t participant, bool hovered);

// The stored entry, else the open control's values when it is this participant's, else 1.0
// unmuted.
ParticipantVolume current_volume(const ParticipantVolumes& state, std::uint64_t participant);

// The mute control: a muted or silent participant is unmuted (at 1.0 when its volume was 0),
// others are muted with their volume kept; the control is refreshed.
void on_mute_click(ParticipantVolumes& state, std::uint64_t participant);
// "enter" and "space" toggle like a click; whether the key was taken (the caller stops it).
bool on_mute_key(ParticipantVolumes& state, std::uint64_t participant, std::string_view key);
// "up"/"right" +5 %, "left"/"down" −5 % of the travel, "home" 0, "end" 1; a muted participant
// counts as volume 0. Stores (volume, unmuted) and refreshes the control; whether taken.
bool on_volume_key(ParticipantVolumes& state, std::uint64_t participant, std::string_view key);

}  // namespace marvek::desktop::native_call
