/*
 * Pointer and key input on a participant's volume is turned into entries of the volume map, with
 * loudness as the cube of the slider position. The mute and key handlers read through
 * current_volume, store the new entry and then reopen the control, in that order, because
 * open_participant_volume copies its value from the map.
 */
#include "view/steps/volume.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::desktop::native_call {
namespace {

// The cube of a slider position, exactly 1 at the end and 0 for a position that is not a
// number.
float cubed_position(float position) {
  // std::clamp would pass NaN through, so it is caught first.
  if (std::isnan(position)) return 0.0f;
  const float p = std::clamp(position, 0.0f, 1.0f);
  if (p >= 1.0f) return 1.0f;
  return p * p * p;
}

void store(ParticipantVolumes& state, std::uint64_t participant, ParticipantVolume value) {
  state.participant_volumes.insert_or_assign(participant, value);
}

}  // namespace

float slider_volume(SliderBounds slider, float x) {
  // The floor of 1 px avoids dividing by zero on a slider that has no width yet. With left 100 and
  // width 200, x = 200 is position 0.5 and volume 0.125.
  const float w = slider.width > 1.0f ? slider.width : 1.0f;
  return cubed_position((x - slider.left) / w);
}

void open_participant_volume(ParticipantVolumes& state, std::uint64_t participant,
                             std::string_view name) {
  const auto it = state.participant_volumes.find(participant);
  VolumeControl control;
  control.participant = participant;
  control.value = it != state.participant_volumes.end() ? it->second : ParticipantVolume{};
  if (name.empty() && state.volume_control && state.volume_control->participant == participant) {
    // A refresh without a name keeps the one already shown. Moving it out is fine because the old
    // control is replaced just below.
    control.name = std::move(state.volume_control->name);
  } else {
    control.name = std::string(name);
  }
  state.volume_control = std::move(control);
}

void on_volume_press(ParticipantVolumes& state, SliderBounds slider, std::uint64_t participant,
                     float x) {
  // Writes only the map; an open control keeps its old value, which current_volume ranks below the
  // entry.
  store(state, participant, {slider_volume(slider, x), false});
}

bool on_volume_drag(ParticipantVolumes& state, SliderBounds slider, std::uint64_t participant,
                    float x, bool primary_held) {
  if (!primary_held) return false;
  on_volume_press(state, slider, participant, x);
  return true;
}

void on_participant_hover(ParticipantVolumes& state, std::uint64_t participant, bool hovered) {
  if (hovered) {
    state.hovered_participant = participant;
  } else if (state.hovered_participant == participant) {
    state.hovered_participant.reset();
  }
}

ParticipantVolume current_volume(const ParticipantVolumes& state, std::uint64_t participant) {
  if (const auto it = state.participant_volumes.find(participant);
      it != state.participant_volumes.end()) {
    return it->second;
  }
  if (state.volume_control && state.volume_control->participant == participant) {
    return state.volume_control->value;
  }
  return {};
}

void on_mute_click(ParticipantVolumes& state, std::uint64_t participant) {
  const ParticipantVolume now = current_volume(state, participant);
  if (now.volume == 0.0f || now.muted) {
    // Volume 0 becomes 1.0, since clearing the mute flag alone would leave it silent. A muted 0.3
    // returns as 0.3.
    store(state, participant, {now.volume == 0.0f ? 1.0f : now.volume, false});
  } else {
    store(state, participant, {now.volume, true});
  }
  open_participant_volume(state, participant);
}

bool on_mute_key(ParticipantVolumes& state, std::uint64_t participant, std::string_view key) {
  if (key != "enter" && key != "space") return false;
  on_mute_click(state, participant);
  return true;
}

bool on_volume_key(ParticipantVolumes& state, std::uint64_t participant, std::string_view key) {
  const ParticipantVolume now = current_volume(state, participant);
  const float volume = now.muted ? 0.0f : now.volume;
  // The cube root undoes the cubing: volume 0.125 is position 0.5, and "up" gives 0.55, stored as
  // about 0.166. A muted participant starts from 0, so "up" stores 0.05 cubed.
  float position = std::isnan(volume) ? 0.0f : std::clamp(std::cbrt(volume), 0.0f, 1.0f);
  if (key == "up" || key == "right") {
    position += kVolumeKeyStep;
  } else if (key == "left" || key == "down") {
    position -= kVolumeKeyStep;
  } else if (key == "home") {
    position = 0.0f;
  } else if (key == "end") {
    position = 1.0f;
  } else {
    // Other keys return before anything is stored, leaving the state untouched.
    return false;
  }
  // cubed_position clamps, so a step past either end stays at 0 or 1.
  store(state, participant, {cubed_position(position), false});
  open_participant_volume(state, participant);
  return true;
}

}  // namespace marvek::desktop::native_call
