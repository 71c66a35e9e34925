#pragma once

// The audio settings record as it travels to the media worker inside `Configure`: the same
// fields, value sets and order as the audio section of the desktop's settings. Kept free of the
// frame codec's functions so that the shared audio rules (core/audio) can name it without
// linking this library.

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace marvek::ipc::media {

// How the voice gate decides to send.
enum class TransmitMode : std::uint8_t { VoiceActivity, PushToTalk, Continuous };
BOOST_DESCRIBE_ENUM(TransmitMode, VoiceActivity, PushToTalk, Continuous)

// Echo cancellation: chosen automatically, always the worker's own canceller, or none.
enum class EchoMode : std::uint8_t { Auto, On, Off };
BOOST_DESCRIBE_ENUM(EchoMode, Auto, On, Off)

struct AudioSettings {
  TransmitMode transmit = TransmitMode::VoiceActivity;
  float vad_sensitivity = 0.5f;
  bool noise_suppression = true;
  EchoMode echo_cancellation = EchoMode::Auto;
  bool automatic_gain = true;
  std::optional<std::string> input_device;   // device id as the Devices event gives it
  std::optional<std::string> output_device;  // device id as the Devices event gives it
  std::uint32_t ptt_release_ms = 150;
  // By input device id: replaces `echo_cancellation` while that microphone is in use. Written in
  // ascending byte order of the ids.
  std::map<std::string, EchoMode> device_overrides;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(AudioSettings, (),
                      (transmit, vad_sensitivity, noise_suppression, echo_cancellation,
                       automatic_gain, input_device, output_device, ptt_release_ms,
                       device_overrides))

}  // namespace marvek::ipc::media
