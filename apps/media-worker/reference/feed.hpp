#pragma once

// What an input stream's data callback does with each buffer: one capture stamp, then the fold
// of the device frames into one- or two-channel frames, resampled to 48 kHz and pushed into the
// sample ring. The state belongs to the callback's thread; only the rings are shared.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "media-worker/reference/resampler.hpp"
#include "media-worker/reference/sample_ring.hpp"

namespace marvek::media_worker::reference {

// Ring position of the first frame of a callback, and when that frame was captured (ns since
// the stream's capture start).
struct CaptureStamp {
  std::uint64_t position = 0;
  std::uint64_t capture_ns = 0;
  friend bool operator==(const CaptureStamp&, const CaptureStamp&) = default;
};
static_assert(sizeof(CaptureStamp) == 16);

inline constexpr std::size_t kStampRingSize = 256;

// Signed nanoseconds wide enough for any difference of two u64 instants.
__extension__ typedef __int128 WideNanos;

// An instant on a stream's own clock, as the device layer reports it.
struct StreamInstant {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  // Nanoseconds, saturating at the u64 maximum.
  std::uint64_t nanoseconds() const noexcept;
};

struct CallbackInstants {
  StreamInstant callback;
  StreamInstant capture;
};

// The microphone folds each device frame to its mean and feeds one channel; the speaker
// recording feeds the device's own samples and folds them to one or two channels.
enum class FeedKind : std::uint8_t { Microphone, SpeakerRecording };

class InputFeed {
 public:
  using Clock = std::chrono::steady_clock;

  // The resampler must be made for the fed channel count: 1 for the microphone, the device's
  // channel count for the speaker recording.
  InputFeed(FeedKind kind, std::uint32_t device_channels, ReferenceResampler resampler,
            RingProducer<float> samples, RingProducer<CaptureStamp> stamps,
            Clock::time_point capture_start);

  // One data callback; `now` is the monotonic clock's reading at its start.
  void on_data(std::span<const float> samples, CallbackInstants instants, Clock::time_point now);
  void on_data(std::span<const std::int16_t> samples, CallbackInstants instants,
               Clock::time_point now);
  void on_data(std::span<const std::int32_t> samples, CallbackInstants instants,
               Clock::time_point now);
  void on_data(std::span<const std::uint16_t> samples, CallbackInstants instants,
               Clock::time_point now);

  std::uint64_t position() const noexcept { return position_; }
  const ReferenceResampler& resampler() const noexcept { return resampler_; }

 private:
  template <class Sample>
  void feed(std::span<const Sample> samples, CallbackInstants instants, Clock::time_point now);
  void stamp(CallbackInstants instants, Clock::time_point now);
  std::uint64_t take_frame(std::array<float, 2> frame);
  std::uint64_t flush_block();

  FeedKind kind_;
  std::uint32_t device_channels_;
  ReferenceResampler resampler_;
  RingProducer<float> samples_;
  RingProducer<CaptureStamp> stamps_;
  Clock::time_point capture_start_;
  std::optional<WideNanos> skew_;  // the smallest skew seen so far
  std::uint64_t last_capture_ns_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace marvek::media_worker::reference
