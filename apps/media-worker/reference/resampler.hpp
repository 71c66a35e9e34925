#pragma once

// The shared tail of every input stream: frames of one or two channels at the device's rate
// become 48 kHz frames in a sample ring. Runs inside the device callback, so nothing here
// allocates, locks or blocks once the resampler is built.

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media-worker/reference/sample_ring.hpp"

namespace marvek::media_worker::reference {

inline constexpr std::uint32_t kOutputRate = 48'000;
inline constexpr std::size_t kBlockFrames = 128;
inline constexpr std::size_t kOutputFrames = 768;
inline constexpr std::uint32_t kMaxChannels = 32;

struct SpeexBlock;  // the Speex state and its planar block buffers

struct SpeexBlockDeleter {
  void operator()(SpeexBlock* block) const noexcept;
};

struct ReferenceResampler {
  std::chrono::nanoseconds latency{0};  // the resampler's own delay; 0 without one
  std::uint32_t channels = 1;           // values in one input frame
  std::uint32_t out_channels = 1;       // min(channels, 2)
  std::unique_ptr<SpeexBlock, SpeexBlockDeleter> resampler;  // none at 48 kHz
  std::uint64_t frames_in = 0;
  std::uint64_t frames_out = 0;
  std::uint32_t rate = kOutputRate;

  // The planar input block of the resampler (valid only with one) and its fill level.
  float* input(std::uint32_t channel) noexcept;
  std::size_t& filled() noexcept;
};

// `channels` in 1..=32 and `rate` in 8000..=384000; callers refuse other devices first, so
// anything else ends the process.
ReferenceResampler new_reference_resampler(std::uint32_t channels, std::uint32_t rate);

struct FeedCount {
  std::uint64_t produced = 0;
  std::uint64_t pushed = 0;
};

// Resamples the first `frames` (at most 128) frames of the input blocks and pushes what comes
// out; `channels` is the out_channels, 1 or 2.
FeedCount feed_reference(ReferenceResampler& resampler, std::size_t frames, std::uint32_t channels,
                         RingProducer<float>& ring) noexcept;

// Pushes one frame whole (its first value alone with one channel), sanitised; 1 when pushed, 0
// when the ring had no room for all of it.
// Non-finite to 0, the rest clamped to -1..=1.
inline float sanitise(float value) noexcept {
  if (!std::isfinite(value)) return 0.0F;
  return value < -1.0F ? -1.0F : (value > 1.0F ? 1.0F : value);
}

inline std::uint64_t push_reference_frame(std::array<float, 2> frame, std::uint32_t channels,
                                          RingProducer<float>& ring) noexcept {
  if (!ring.has_room(channels)) return 0;
  ring.push(sanitise(frame[0]));
  if (channels == 2) ring.push(sanitise(frame[1]));
  return 1;
}

}  // namespace marvek::media_worker::reference
