#pragma once

// The live voice protocol between the desktop and the media worker's live mode: `MediaCommand`
// frames to the worker, `MediaEvent` frames back, never a reply. Both ends share these
// definitions; the order of variants and fields is the wire format.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"
#include "ipc/media/audio_settings.hpp"

namespace marvek::ipc::media {

// The largest live command frame the worker reads. Real commands stay far below it (a
// normalised Configure is under 40 KiB, a Voice packet under 1.1 KiB); a queue of 256 commands
// of this size stays within the worker's address-space limit.
inline constexpr std::size_t kLiveCommandLimit = 65'536;
// Events are written under the channel's general limit.
inline constexpr std::size_t kLiveEventLimit = framing::limits::kMediaLive;
// The largest Opus payload of a received voice packet that playback accepts.
inline constexpr std::size_t kMaxVoiceOpus = 1'024;

// One of the worker's twelve built-in sounds, known by number only. Both ends refuse a number
// past the last.
struct SoundKind {
  static constexpr std::uint32_t kCount = 12;
  std::uint32_t value = 0;
  friend bool operator==(const SoundKind&, const SoundKind&) = default;
};

namespace command {

// The desktop's transmission state; `token` is echoed in every Packet and MicrophoneReleased.
struct Transmit {
  std::uint64_t token = 0;
  bool muted = false;
  bool deafened = false;
  friend bool operator==(const Transmit&, const Transmit&) = default;
};
BOOST_DESCRIBE_STRUCT(Transmit, (), (token, muted, deafened))

struct Configure {
  std::uint32_t bitrate = 0;     // bit/s; the worker clamps it
  std::uint8_t packet_loss = 0;  // expected loss in percent; the worker clamps it
  AudioSettings settings;
  std::optional<std::string> backend;  // preferred audio backend name
  friend bool operator==(const Configure&, const Configure&) = default;
};
BOOST_DESCRIBE_STRUCT(Configure, (), (bitrate, packet_loss, settings, backend))

struct PushToTalk {
  bool pressed = false;
  friend bool operator==(const PushToTalk&, const PushToTalk&) = default;
};
BOOST_DESCRIBE_STRUCT(PushToTalk, (), (pressed))

// One received voice packet. `slot` is the desktop's number for the voice connection it came
// through, so that equal session numbers on two servers stay apart.
struct Voice {
  std::uint32_t sender_session = 0;
  std::uint32_t slot = 0;
  std::uint64_t frame_number = 0;  // in 10 ms frames
  Bytes opus_data;
  bool is_terminator = false;
  float volume_adjustment = 1.0f;
  friend bool operator==(const Voice&, const Voice&) = default;
};
BOOST_DESCRIBE_STRUCT(Voice, (),
                      (sender_session, slot, frame_number, opus_data, is_terminator,
                       volume_adjustment))

// Forget the received streams of that voice connection.
struct RemoveStream {
  std::uint32_t slot = 0;
  friend bool operator==(const RemoveStream&, const RemoveStream&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoveStream, (), (slot))

// The audio check of the settings window.
struct AudioTest {
  bool microphone = false;
  bool monitor = false;
  friend bool operator==(const AudioTest&, const AudioTest&) = default;
};
BOOST_DESCRIBE_STRUCT(AudioTest, (), (microphone, monitor))

struct StartMeasurement {
  friend bool operator==(const StartMeasurement&, const StartMeasurement&) = default;
};
BOOST_DESCRIBE_STRUCT(StartMeasurement, (), ())

// The sound's number first, then its volume.
struct PlaySound {
  SoundKind kind;
  float volume = 0.0f;
  friend bool operator==(const PlaySound&, const PlaySound&) = default;
};
BOOST_DESCRIBE_STRUCT(PlaySound, (), (kind, volume))

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
BOOST_DESCRIBE_STRUCT(Stop, (), ())

// One sender of that voice connection was muted for this user: what is queued or decoded of its
// stream is dropped at once (a short fade ends what is playing), and its next packet starts a
// fresh stream.
struct SilenceStream {
  std::uint32_t slot = 0;
  std::uint32_t sender_session = 0;
  friend bool operator==(const SilenceStream&, const SilenceStream&) = default;
};
BOOST_DESCRIBE_STRUCT(SilenceStream, (), (slot, sender_session))

}  // namespace command

// Appended last, so that the numbers of the others stay as they were.
using MediaCommand =
    std::variant<command::Transmit, command::Configure, command::PushToTalk, command::Voice,
                 command::RemoveStream, command::AudioTest, command::StartMeasurement,
                 command::PlaySound, command::Stop, command::SilenceStream>;

struct AudioDevice {
  std::string id;
  std::string name;
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};
BOOST_DESCRIBE_STRUCT(AudioDevice, (), (id, name))

namespace echo_state {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
BOOST_DESCRIBE_STRUCT(None, (), ())
// The worker's own canceller.
struct Own {
  friend bool operator==(const Own&, const Own&) = default;
};
BOOST_DESCRIBE_STRUCT(Own, (), ())
// A system echo-cancellation filter handles echo.
struct Upstream {
  std::string name;
  friend bool operator==(const Upstream&, const Upstream&) = default;
};
BOOST_DESCRIBE_STRUCT(Upstream, (), (name))
}  // namespace echo_state

using EchoCancellationState = std::variant<echo_state::None, echo_state::Own, echo_state::Upstream>;

namespace event {

struct Status {
  bool ready = false;
  std::string text;
  friend bool operator==(const Status&, const Status&) = default;
};
BOOST_DESCRIBE_STRUCT(Status, (), (ready, text))

// One encoded 20 ms voice packet of the transmission `token`.
struct Packet {
  std::uint64_t token = 0;
  std::uint64_t frame_number = 0;
  Bytes opus_data;
  bool is_terminator = false;
  friend bool operator==(const Packet&, const Packet&) = default;
};
BOOST_DESCRIBE_STRUCT(Packet, (), (token, frame_number, opus_data, is_terminator))

struct Level {
  float level_db = 0.0f;
  float speech_probability = 0.0f;
  bool speaking = false;
  friend bool operator==(const Level&, const Level&) = default;
};
BOOST_DESCRIBE_STRUCT(Level, (), (level_db, speech_probability, speaking))

// The devices and the audio route after an audio start or a microphone change.
struct Devices {
  std::vector<AudioDevice> inputs;
  std::vector<AudioDevice> outputs;
  std::optional<std::string> input;
  std::optional<std::string> output;
  EchoCancellationState echo_cancellation;
  std::optional<std::string> noise_suppression_upstream;
  std::optional<std::string> echo_reference;
  friend bool operator==(const Devices&, const Devices&) = default;
};
BOOST_DESCRIBE_STRUCT(Devices, (),
                      (inputs, outputs, input, output, echo_cancellation,
                       noise_suppression_upstream, echo_reference))

struct EchoStats {
  std::optional<float> echo_return_loss;
  std::optional<float> residual_echo_likelihood;
  std::optional<std::int32_t> delay_ms;
  friend bool operator==(const EchoStats&, const EchoStats&) = default;
};
BOOST_DESCRIBE_STRUCT(EchoStats, (), (echo_return_loss, residual_echo_likelihood, delay_ms))

struct VoiceStats {
  bool clipping = false;
  bool echo_guard = false;
  float speech_during_playback = 0.0f;
  std::uint32_t underruns = 0;
  std::uint32_t playout_delay_ms = 0;
  friend bool operator==(const VoiceStats&, const VoiceStats&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceStats, (),
                      (clipping, echo_guard, speech_during_playback, underruns, playout_delay_ms))

struct MicrophoneReleased {
  std::uint64_t token = 0;
  friend bool operator==(const MicrophoneReleased&, const MicrophoneReleased&) = default;
};
BOOST_DESCRIBE_STRUCT(MicrophoneReleased, (), (token))

struct EchoResult {
  std::optional<float> echo_level_db;
  std::optional<float> echo_reduction_db;
  float speech_fraction = 0.0f;
  friend bool operator==(const EchoResult&, const EchoResult&) = default;
};
BOOST_DESCRIBE_STRUCT(EchoResult, (), (echo_level_db, echo_reduction_db, speech_fraction))

}  // namespace event

using MediaEvent =
    std::variant<event::Status, event::Packet, event::Level, event::Devices, event::EchoStats,
                 event::VoiceStats, event::MicrophoneReleased, event::EchoResult>;

}  // namespace marvek::ipc::media

namespace marvek::ipc::framing {

// A u32 varint, refused past the last sound on both ends.
template <>
struct Codec<media::SoundKind> {
  static std::size_t size(media::SoundKind v) { return varint_size(v.value); }
  static std::size_t charge(media::SoundKind) { return 0; }
  static Status encode(Encoder& e, media::SoundKind v) {
    if (v.value >= media::SoundKind::kCount) return fail(CodecFailure::Custom);
    return e.put_varint(v.value);
  }
  static Status decode(Decoder& d, media::SoundKind& v) {
    std::uint64_t raw = 0;
    if (auto s = d.get_varint<32>(raw); !s) return s;
    if (raw >= media::SoundKind::kCount) return fail(CodecFailure::Custom);
    v.value = static_cast<std::uint32_t>(raw);
    return {};
  }
};

}  // namespace marvek::ipc::framing
