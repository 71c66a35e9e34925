#pragma once

// The microphone input stream: whatever format, channel count and rate the device offers comes
// out as 48 kHz mono f32 in the capture ring, with capture stamps beside it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "media-worker/host/device_layer.hpp"
#include "media-worker/live/loop_message.hpp"
#include "media-worker/reference/feed.hpp"
#include "media-worker/reference/reference_stream.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::capture {

inline constexpr std::size_t kCaptureRingSamples = 9'600;

struct CaptureStream {
  // Qualified: the member `reference` below hides the namespace inside the struct.
  media_worker::reference::RingConsumer<media_worker::reference::CaptureStamp> timing;
  std::unique_ptr<host::Stream> stream;
  media_worker::reference::RingConsumer<float> samples;
  std::uint64_t generation = 0;
  std::optional<media_worker::reference::ReferenceStream> reference;
  std::optional<std::string> reference_output_name;
  bool own_playback_reference = false;
};

// Stream errors of the benign kinds are dropped; any other is sent to the live loop as
// "microphone: TEXT" tagged with the generation.
void report_stream_error(live::LoopSender& sender, std::uint64_t generation,
                         const host::StreamError& error);

Result<CaptureStream, std::string> open_microphone(
    host::AudioConnection& connection, const host::Device* device, std::string_view stream_name,
    live::LoopSender sender, reference::InputFeed::Clock::time_point capture_start,
    std::shared_ptr<const timing::AudioTiming> timing, std::uint64_t generation);

}  // namespace marvek::media_worker::capture
