#pragma once

// The microphone and playback warnings the user sees while connected with voice, derived from
// the latest audio health the media worker measured.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::client::audio {

// The audio health of one server's voice path, in the order the runtime reports it.
struct AudioHealth {
  std::uint64_t measurement = 0;         // not read here
  std::uint32_t playback_buffer_ms = 0;  // grows when the output ran dry
  bool clipping = false;
  bool echo = false;
  friend bool operator==(const AudioHealth&, const AudioHealth&) = default;
};

struct Warning {
  std::string_view title;
  std::string explanation;
  friend bool operator==(const Warning&, const Warning&) = default;
};

// Past this the playback buffer says the output stuttered.
inline constexpr std::uint32_t kNormalPlaybackBufferMs = 40;

// Clipping, then echo, then stutter: the first is the one the root view shows.
std::vector<Warning> microphone_warnings(const AudioHealth& health);

}  // namespace marvek::client::audio
