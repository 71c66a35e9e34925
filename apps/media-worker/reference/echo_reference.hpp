#pragma once

// The echo reference of the worker's own echo canceller: a recording of what the speakers play
// (the sink's monitor, the default sink recorded as an input, or the output device opened for
// input), attached to the microphone's stream record. When no recording can be made, the
// record is marked to use the worker's own playback copy instead; nothing fails towards the
// caller.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media-worker/capture/microphone.hpp"
#include "media-worker/host/device_layer.hpp"
#include "media-worker/live/loop_message.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::reference {

struct EchoReferenceRequest {
  bool own_echo_cancellation = false;
  live::LoopSender sender;
  host::AudioConnection* connection = nullptr;
  // Reaches the PulseAudio server for its default sink and the fresh connection.
  host::DeviceLayer* layer = nullptr;
  const std::vector<std::unique_ptr<host::Device>>* inputs = nullptr;  // already listed
  const host::Device* output = nullptr;                                // the chosen speakers
  std::optional<std::string> configured_output;
  InputFeed::Clock::time_point capture_start{};
  std::shared_ptr<const timing::AudioTiming> timing;
  int err_fd = 2;
};

void open_echo_reference(const EchoReferenceRequest& request, capture::CaptureStream& capture);

// Stream errors of the benign kinds are dropped; any other reaches the live loop as
// "speaker recording: TEXT" tagged with the capture generation.
void report_recording_error(live::LoopSender& sender, std::uint64_t generation,
                            const host::StreamError& error);

}  // namespace marvek::media_worker::reference
