#pragma once

// The playback stream: an output stream on a device of a connected backend, fed from the
// playout ring through the fill functions. The live voice mode plays its mix on the chosen
// speakers with hear-time bookkeeping; the call-audio mode plays shared audio on the default
// output device.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "media-worker/host/device_layer.hpp"
#include "media-worker/live/loop_message.hpp"
#include "media-worker/playback/fill.hpp"
#include "media-worker/reference/feed.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::playback {

inline constexpr std::size_t kPlayoutRingFrames = 9'600;
inline constexpr std::size_t kEchoRingSamples = 38'400;  // 0.4 s of 48 kHz stereo
inline constexpr std::size_t kTimingRingRecords = 9'600;
inline constexpr std::size_t kStartupTimingRecords = 256;

// Frames written before a callback, and when the first frame of that callback will be heard
// (monotonic ns since the stream's start instant).
struct PlaybackTiming {
  std::uint64_t frames = 0;
  std::uint64_t hear_ns = 0;
  friend bool operator==(const PlaybackTiming&, const PlaybackTiming&) = default;
};
static_assert(sizeof(PlaybackTiming) == 16);

// Taken from the device's default output configuration, never negotiated.
struct PlaybackFormat {
  std::uint16_t channels = 2;
  std::uint32_t rate = reference::kOutputRate;
  host::SampleFormat format = host::SampleFormat::F32;
  std::optional<std::uint32_t> buffer_frames;  // none: the layer's default (ALSA)
};

// The live playback as its owner holds it; dropping it stops the callbacks.
struct LivePlayback {
  std::unique_ptr<host::Stream> stream;
  reference::RingProducer<StereoFrame> playout;
  reference::RingConsumer<float> echo;
  // Per callback: the echo ring's 48 kHz position of its first frame and when that is heard,
  // on the capture's clock, so that the own playback can be aligned as an echo reference.
  reference::RingConsumer<reference::CaptureStamp> echo_timing;
  reference::RingConsumer<PlaybackTiming> timing;
  reference::RingConsumer<PlaybackTiming> startup_timing;
  std::shared_ptr<std::atomic<std::uint32_t>> underruns;
  PlaybackFormat format;
};

// The call-audio mode's output of what others share; it feeds no echo reference.
struct SharedOutput {
  std::unique_ptr<host::Stream> stream;
  reference::RingProducer<StereoFrame> playout;
  PlaybackFormat format;
};

// The hear-time bookkeeping of one live playback stream, owned by its data callback.
class HearClock {
 public:
  // The instant the first frame of this callback will be heard, in ns on the worker's
  // monotonic clock since the stream's start; `elapsed` is now minus that start.
  std::uint64_t hear_ns(host::OutputInstants instants, std::chrono::nanoseconds elapsed,
                        const FillBacklog& backlog, std::uint32_t device_rate);
  std::uint64_t latest_playback_ns() const noexcept { return latest_playback_; }

 private:
  std::uint64_t latest_playback_ = 0;
  std::optional<reference::WideNanos> offset_;  // the smallest clock offset seen so far
};

// Stream errors of the benign kinds are dropped; any other goes to the live loop as
// "speakers: TEXT", on which it restarts the audio.
void report_playback_error(live::LoopSender& sender, const host::StreamError& error);

// Opens and starts the live playback on `device`, naming the stream `stream_name`; `start` is
// the instant hear times count from.
Result<LivePlayback, std::string> open_live_playback(
    host::AudioConnection& connection, const host::Device& device, std::string_view stream_name,
    live::LoopSender sender, reference::InputFeed::Clock::time_point start,
    std::shared_ptr<const timing::AudioTiming> timing);

// Opens and starts "Shared audio" on the connection's default output device. Stream errors are
// written to `err_fd` as "shared audio output: TEXT".
Result<SharedOutput, std::string> open_shared_output(host::AudioConnection& connection,
                                                     int err_fd = 2);

}  // namespace marvek::media_worker::playback
