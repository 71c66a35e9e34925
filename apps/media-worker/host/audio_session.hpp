#pragma once

// The audio host connection as the live session and the route probe see it: what an opened
// session reports about its devices and route. The device layer fills it in.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/media/audio_settings.hpp"
#include "ipc/media/live.hpp"
#include "media-worker/live/loop_message.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::host {

// Capture stream first, playback second: ("Microphone", "Voice chat") or, in the settings
// audio check, ("Microphone test", "Audio test").
struct StreamNames {
  std::string_view capture;
  std::string_view playback;
};

struct MicrophoneStream {
  std::optional<std::string> echo_reference;  // the echo reference source it uses
};

struct AudioSession {
  std::vector<ipc::media::AudioDevice> inputs;
  std::vector<ipc::media::AudioDevice> outputs;
  std::optional<std::string> input_device;   // id of the input device in use
  std::optional<std::string> output_device;  // id of the output device in use
  ipc::media::EchoCancellationState echo_cancellation;
  std::optional<std::string> noise_suppression_upstream;  // a system filter in the capture path
  std::optional<MicrophoneStream> microphone;
};

// Connects the audio host and opens the streams. `notices` is kept by the streams' error
// callbacks. The error text names every backend that failed.
Result<AudioSession, std::string> connect_audio_host(
    live::LoopSender notices, bool microphone, const ipc::media::AudioSettings& settings,
    std::optional<std::string> backend, StreamNames names,
    std::shared_ptr<const timing::AudioTiming> timing, std::uint64_t attempt);

}  // namespace marvek::media_worker::host
