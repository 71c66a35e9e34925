#pragma once

// The call-audio protocol between the desktop and the media worker's call-audio mode:
// `CallAudioCommand` frames to the worker, `CallAudioEvent` frames back, both within 8,192-byte
// payloads. The acceptance rules are shared too: the desktop checks before it sends, the
// worker's reader ends its input on a command that breaks them.

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::media {

inline constexpr std::size_t kCallAudioLimit = framing::limits::kCallAudio;
// The largest Opus packet.
inline constexpr std::size_t kMaxOpusPacket = 1'275;

namespace call_audio {

// Turns the capture of this participant's shared application audio on or off.
struct SetSharing {
  bool on = false;
  friend bool operator==(const SetSharing&, const SetSharing&) = default;
};
BOOST_DESCRIBE_STRUCT(SetSharing, (), (on))

// One Opus packet of a remote shared-audio stream; `timestamp` in 48 kHz samples.
struct Play {
  std::uint64_t stream = 0;
  std::uint64_t timestamp = 0;
  Bytes packet;
  friend bool operator==(const Play&, const Play&) = default;
};
BOOST_DESCRIBE_STRUCT(Play, (), (stream, timestamp, packet))

struct RemoveStream {
  std::uint64_t stream = 0;
  friend bool operator==(const RemoveStream&, const RemoveStream&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoveStream, (), (stream))

// Linear gain of a remote stream, 0 (silent) to 1 (unchanged).
struct SetVolume {
  std::uint64_t stream = 0;
  float volume = 1.0f;
  friend bool operator==(const SetVolume&, const SetVolume&) = default;
};
BOOST_DESCRIBE_STRUCT(SetVolume, (), (stream, volume))

// One Opus packet of the captured shared audio.
struct Packet {
  std::uint64_t timestamp = 0;
  Bytes data;
  friend bool operator==(const Packet&, const Packet&) = default;
};
BOOST_DESCRIBE_STRUCT(Packet, (), (timestamp, data))

// A message for the user about sharing, for example why it stopped.
struct Notice {
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};
BOOST_DESCRIBE_STRUCT(Notice, (), (text))

}  // namespace call_audio

using CallAudioCommand = std::variant<call_audio::SetSharing, call_audio::Play,
                                      call_audio::RemoveStream, call_audio::SetVolume>;
using CallAudioEvent = std::variant<call_audio::Packet, call_audio::Notice>;

// Whether a decoded command keeps to its limits: a played packet names a stream and holds one
// Opus packet; a volume names a stream and lies in [0, 1] (not a number is refused).
inline bool accepted(const CallAudioCommand& command) {
  if (const auto* play = std::get_if<call_audio::Play>(&command)) {
    return play->stream != 0 && !play->packet.empty() && play->packet.size() <= kMaxOpusPacket;
  }
  if (const auto* volume = std::get_if<call_audio::SetVolume>(&command)) {
    return volume->stream != 0 && volume->volume >= 0.0f && volume->volume <= 1.0f;
  }
  return true;
}

}  // namespace marvek::ipc::media
