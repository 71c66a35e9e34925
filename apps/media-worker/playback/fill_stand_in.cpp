// Stand-in for the live voice playback fill: the ring drained as it comes, silence on underrun,
// one Speex resampler for devices off 48 kHz. The live voice audio's own fill replaces this
// file.

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "media-worker/playback/fill.hpp"

namespace marvek::media_worker::playback {

namespace {

constexpr std::size_t kWorkFrames = 128;
// Above 96 kHz one input block yields more than this: 128 frames become 512 at 192 kHz. The
// resampler then leaves input unconsumed, which is why DeviceResampler keeps a start position.
constexpr std::size_t kResampledFrames = 256;

[[noreturn]] void invariant_broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// std::clamp would let NaN through, and converting NaN to an integer sample is undefined, so
// non-finite input becomes silence. Infinity therefore gives 0, not 1.
float clamp_unit(double value) {
  if (!std::isfinite(value)) return 0.0F;
  return static_cast<float>(std::clamp(value, -1.0, 1.0));
}

template <class Sample>
struct Format;

template <>
struct Format<float> {
  static constexpr float silence = 0.0F;
  static float from_unit(float x) { return x; }
  static float to_unit(float v) { return std::isfinite(v) ? v : 0.0F; }
};

template <>
struct Format<std::int32_t> {
  static constexpr std::int32_t silence = 0;
  static std::int32_t from_unit(float x) {
    // Computed in double because float cannot hold 2147483647: it would round to 2147483648 and
    // overflow the cast. In double, 1.0 scales to 2147483648 and is clamped to 2147483647.
    const double scaled = static_cast<double>(x) * 2147483648.0;
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
  }
  static float to_unit(std::int32_t v) {
    return static_cast<float>(static_cast<double>(v) / 2147483648.0);
  }
};

template <>
struct Format<std::int16_t> {
  static constexpr std::int16_t silence = 0;
  static std::int16_t from_unit(float x) {
    // The range is lopsided: -1.0 gives -32768, while 1.0 scales to 32768 and is clamped to 32767,
    // which to_unit reads back as slightly less than 1.
    return static_cast<std::int16_t>(std::clamp(x * 32768.0F, -32768.0F, 32767.0F));
  }
  static float to_unit(std::int16_t v) { return static_cast<float>(v) / 32768.0F; }
};

template <>
struct Format<std::uint16_t> {
  static constexpr std::uint16_t silence = 0x8000;
  static std::uint16_t from_unit(float x) {
    // Flipping the top bit moves the signed range up by 32768: -32768 becomes 0, 0 becomes 0x8000
    // and 32767 becomes 0xFFFF. to_unit flips it back.
    return static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(Format<std::int16_t>::from_unit(x)) ^ 0x8000U);
  }
  static float to_unit(std::uint16_t v) {
    return Format<std::int16_t>::to_unit(static_cast<std::int16_t>(v ^ 0x8000U));
  }
};

}  // namespace

struct DeviceResampler {
  SpeexResamplerState* state = nullptr;
  std::chrono::nanoseconds delay{0};
  // Interleaved stereo frames taken from the ring, [start, end) not yet resampled.
  std::array<float, 2 * kWorkFrames> input{};
  // Both count frames, so array indexes are twice as large. Equal values mean no input is left and
  // make fill pop another block.
  std::size_t start = 0;
  std::size_t end = 0;
  std::array<float, 2 * kResampledFrames> output{};
};

// Lives here because DeviceResampler is incomplete in the header. The state is null until
// new_device_resampler stores the Speex handle.
void DeviceResamplerDeleter::operator()(DeviceResampler* resampler) const noexcept {
  if (resampler->state != nullptr) speex_resampler_destroy(resampler->state);
  delete resampler;
}

PlaybackState new_device_resampler(std::uint32_t channels, std::uint32_t rate) {
  if (channels == 0 || rate < 8'000 || rate > 384'000) {
    invariant_broken("playback resampler configuration out of range");
  }
  PlaybackState out;
  out.channels = channels;
  out.rate = rate;
  out.feeder = reference::new_reference_resampler(2, rate);
  // The null resampler is what fill and fill_backlog test to recognise a 48 kHz device.
  if (rate == reference::kOutputRate) return out;
  int error = 0;
  auto* state = speex_resampler_init(2, reference::kOutputRate, rate, 3, &error);
  if (state == nullptr || error != RESAMPLER_ERR_SUCCESS) {
    invariant_broken("validated device resampling configuration");
  }
  out.resampler.reset(new DeviceResampler);
  out.resampler->state = state;
  // Speex reports this latency in output frames, hence the division by the device rate: 40 frames
  // at 44100 Hz are 907029 ns.
  const auto latency = static_cast<std::uint64_t>(speex_resampler_get_output_latency(state));
  out.resampler->delay = std::chrono::nanoseconds(latency * 1'000'000'000ULL / rate);
  return out;
}

FillBacklog fill_backlog(const FillState& state) noexcept {
  const auto& resampler = state.playback.resampler;
  if (!resampler) return {};
  // No device frames wait between calls, because fill writes all the resampler produces into the
  // buffer in the same pass.
  return FillBacklog{0, resampler->delay, resampler->end - resampler->start};
}

namespace {

template <class Sample>
void write_frame(std::span<Sample> frame, float left, float right) {
  std::fill(frame.begin(), frame.end(), Format<Sample>::silence);
  if (frame.size() == 1) {
    // Averaging instead of adding keeps two full-scale channels at full scale.
    frame[0] = Format<Sample>::from_unit(clamp_unit((static_cast<double>(left) + right) * 0.5));
    return;
  }
  frame[0] = Format<Sample>::from_unit(clamp_unit(left));
  frame[1] = Format<Sample>::from_unit(clamp_unit(right));
}

// Takes up to `wanted` frames; the rest of `out` is silence and an underrun.
bool take_frames(reference::RingConsumer<StereoFrame>& ring, std::span<StereoFrame> out) {
  const auto got = ring.pop_into(out);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), StereoFrame{});
  return got < out.size();
}

// Copies channels 0 and 1 of what was written (channel 0 twice on a mono device) into the echo
// ring, resampled to 48 kHz off that rate.
template <class Sample>
void copy_reference(FillState& state, std::span<const Sample> buffer, std::size_t frames) {
  // Reads back the device buffer rather than the ring, so the reference holds the clamped,
  // converted samples and any silence that filled a gap.
  const std::size_t channels = state.playback.channels;
  auto& feeder = state.playback.feeder;
  for (std::size_t f = 0; f < frames; ++f) {
    const float left = Format<Sample>::to_unit(buffer[f * channels]);
    const float right = channels == 1 ? left : Format<Sample>::to_unit(buffer[f * channels + 1]);
    ++feeder.frames_in;
    if (!feeder.resampler) {
      ++feeder.frames_out;
      (void)reference::push_reference_frame({left, right}, 2, state.echo);
      continue;
    }
    auto& filled = feeder.filled();
    feeder.input(0)[filled] = left;
    feeder.input(1)[filled] = right;
    if (++filled == reference::kBlockFrames) {
      feeder.frames_out += reference::feed_reference(feeder, filled, 2, state.echo).produced;
      filled = 0;
    }
  }
  // Flushes the partial block so that no played frames stay in the feeder until the next callback.
  if (feeder.resampler && feeder.filled() > 0) {
    feeder.frames_out += reference::feed_reference(feeder, feeder.filled(), 2, state.echo).produced;
    feeder.filled() = 0;
  }
}

template <class Sample>
FillResult fill(FillState& state, std::span<Sample> buffer) noexcept {
  const std::size_t channels = state.playback.channels;
  // Rounds down: samples of a trailing part frame are neither written nor copied to the echo ring.
  const std::size_t frames = buffer.size() / channels;
  FillResult result{frames, false};
  std::array<StereoFrame, kWorkFrames> taken{};
  auto* resampler = state.playback.resampler.get();
  std::size_t written = 0;
  while (written < frames) {
    if (resampler == nullptr) {
      const auto count = std::min(kWorkFrames, frames - written);
      result.underrun |= take_frames(state.playout, std::span(taken.data(), count));
      for (std::size_t i = 0; i < count; ++i) {
        write_frame(buffer.subspan((written + i) * channels, channels),
                    static_cast<float>(taken[i].left), static_cast<float>(taken[i].right));
      }
      written += count;
      continue;
    }
    // Input left over from the previous callback is used up before the ring is read again.
    if (resampler->start == resampler->end) {
      // An empty ring plays a block of silence through the resampler.
      result.underrun |= take_frames(state.playout, taken);
      for (std::size_t i = 0; i < kWorkFrames; ++i) {
        // Clamped before resampling, since a NaN in the filter's memory would spoil later frames
        // too.
        resampler->input[2 * i] = clamp_unit(taken[i].left);
        resampler->input[2 * i + 1] = clamp_unit(taken[i].right);
      }
      resampler->start = 0;
      resampler->end = kWorkFrames;
    }
    auto consumed = static_cast<spx_uint32_t>(resampler->end - resampler->start);
    // Asking for no more than the buffer still needs means no output has to be kept for the next
    // callback.
    auto produced = static_cast<spx_uint32_t>(std::min(kResampledFrames, frames - written));
    const int status = speex_resampler_process_interleaved_float(
        resampler->state, resampler->input.data() + 2 * resampler->start, &consumed,
        resampler->output.data(), &produced);
    // A call that neither consumes nor produces would repeat forever, so it is treated like a
    // failure: the rest of the buffer turns silent.
    if (status != RESAMPLER_ERR_SUCCESS || (consumed == 0 && produced == 0)) {
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(written * channels),
                buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels),
                Format<Sample>::silence);
      result.underrun = true;
      break;
    }
    resampler->start += consumed;
    for (std::size_t i = 0; i < produced; ++i) {
      write_frame(buffer.subspan((written + i) * channels, channels), resampler->output[2 * i],
                  resampler->output[2 * i + 1]);
    }
    written += produced;
  }
  // Runs after the loop, also on failure, so the reference covers the whole span the device plays,
  // silence included.
  copy_reference<Sample>(state, buffer, frames);
  return result;
}

}  // namespace

FillResult fill_output_f32(FillState& state, std::span<float> buffer) noexcept {
  return fill(state, buffer);
}
FillResult fill_output_i32(FillState& state, std::span<std::int32_t> buffer) noexcept {
  return fill(state, buffer);
}
FillResult fill_output_i16(FillState& state, std::span<std::int16_t> buffer) noexcept {
  return fill(state, buffer);
}
FillResult fill_output_u16(FillState& state, std::span<std::uint16_t> buffer) noexcept {
  return fill(state, buffer);
}

}  // namespace marvek::media_worker::playback
