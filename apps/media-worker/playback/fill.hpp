#pragma once

// What a playback data callback does with its buffer: take 48 kHz stereo frames from the
// playout ring, resample them to the device rate, lay them out for the device's channels in its
// sample format, and copy what is played into the echo-reference ring. Runs on the audio
// thread: nothing here allocates, locks or blocks once the state is built.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "media-worker/reference/resampler.hpp"
#include "media-worker/reference/sample_ring.hpp"

namespace marvek::media_worker::playback {

// One frame of the mixed audio at 48 kHz.
struct StereoFrame {
  double left = 0.0;
  double right = 0.0;
};

struct DeviceResampler;  // the Speex state and its work buffers

struct DeviceResamplerDeleter {
  void operator()(DeviceResampler* resampler) const noexcept;
};

struct PlaybackState {
  reference::ReferenceResampler feeder;  // what is played, back to 48 kHz for the echo ring
  std::uint32_t channels = 2;
  std::uint32_t rate = reference::kOutputRate;
  std::unique_ptr<DeviceResampler, DeviceResamplerDeleter> resampler;  // none at 48 kHz
};

// `channels` 1 or more and `rate` in 8000..=384000 (the stream open refuses other devices
// first); a 48 kHz to device-rate resampler of quality 3, none at 48 kHz.
PlaybackState new_device_resampler(std::uint32_t channels, std::uint32_t rate);

struct FillState {
  PlaybackState playback;
  reference::RingConsumer<StereoFrame> playout;
  reference::RingProducer<float> echo;
};

// Audio taken from the playout ring but not yet out of the device buffer: frames at the
// device rate waiting to be written, the resampler's own delay, and 48 kHz frames not yet
// resampled (none: what the resampler does not consume stays in the ring).
struct FillBacklog {
  std::uint64_t device_frames = 0;
  std::chrono::nanoseconds fixed_delay{0};
  std::uint64_t input_frames = 0;
};
FillBacklog fill_backlog(const FillState& state) noexcept;

struct FillResult {
  std::uint64_t frames = 0;  // whole device frames written
  // The ring could not give all the frames the buffer needed, or resampling failed.
  bool underrun = false;
  std::uint64_t reference_frames = 0;  // 48 kHz frames written into the echo ring
};

FillResult fill_output_f32(FillState& state, std::span<float> buffer) noexcept;
FillResult fill_output_i32(FillState& state, std::span<std::int32_t> buffer) noexcept;
FillResult fill_output_i16(FillState& state, std::span<std::int16_t> buffer) noexcept;
FillResult fill_output_u16(FillState& state, std::span<std::uint16_t> buffer) noexcept;

}  // namespace marvek::media_worker::playback
