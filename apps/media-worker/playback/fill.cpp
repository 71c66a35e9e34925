// The playback data callbacks: 48 kHz stereo frames from the playout ring, resampled channel by
// channel to the device rate when it differs, laid out and converted for the device, and what
// was played copied back into the echo-reference ring.

#include "media-worker/playback/fill.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace marvek::media_worker::playback {

namespace {

// Most ring frames looked at in one resampling pass, and also how many zero frames stand in when
// the ring is empty.
constexpr std::size_t kWorkFrames = 128;
// Caps the output of one pass. At a 384 kHz device rate 128 input frames would make 1,024, so the
// resampler stops after about 32 of them and the rest wait in the ring for the next pass.
constexpr std::size_t kResampledFrames = 256;

[[noreturn]] void invariant_broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The finite check comes first because std::clamp hands NaN back unchanged, and casting NaN to an
// integer sample is undefined. An infinity becomes silence, not full scale.
float clamp_unit(float value) {
  if (!std::isfinite(value)) return 0.0F;
  return std::clamp(value, -1.0F, 1.0F);
}

// A ring value as a float for the resampler: limited to the float range, non-finite as 0.
float to_float(double value) {
  if (!std::isfinite(value)) return 0.0F;
  // Narrowing a double beyond the float range is undefined, so the limit is applied while the
  // value is still a double.
  constexpr double top = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(value, -top, top));
}

float clamp_unit(double value) {
  if (!std::isfinite(value)) return 0.0F;
  return static_cast<float>(std::clamp(value, -1.0, 1.0));
}

// Left undefined on purpose of the specialisations below: a sample type without one fails to
// compile.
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
    // Scaled as a double because float cannot hold 2147483647. An input of 1.0 scales to
    // 2147483648, one above the largest int32, and the clamp brings it back before the cast.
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
    // 1.0 scales to 32768 and is held at 32767, while -1.0 reaches -32768 exactly. The cast
    // truncates toward zero.
    return static_cast<std::int16_t>(std::clamp(x * 32768.0F, -32768.0F, 32767.0F));
  }
  static float to_unit(std::int16_t v) { return static_cast<float>(v) / 32768.0F; }
};

template <>
struct Format<std::uint16_t> {
  // Unsigned samples are centred on 0x8000; a buffer of zeros would be full negative scale.
  static constexpr std::uint16_t silence = 0x8000;
  static std::uint16_t from_unit(float x) {
    // Flipping the top bit moves the signed range onto the unsigned one: 0 becomes 0x8000, -32768
    // becomes 0 and 32767 becomes 0xFFFF.
    return static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(Format<std::int16_t>::from_unit(x)) ^ 0x8000U);
  }
  static float to_unit(std::uint16_t v) {
    return Format<std::int16_t>::to_unit(static_cast<std::int16_t>(v ^ 0x8000U));
  }
};

}  // namespace

// Scratch space lives beside the resampler state, so a fill needs no allocation for it.
struct DeviceResampler {
  SpeexResamplerState* state = nullptr;
  // Worked out once at creation and reported unchanged by fill_backlog.
  std::chrono::nanoseconds delay{0};
  std::array<StereoFrame, kWorkFrames> taken{};
  std::array<float, kWorkFrames> left{};
  std::array<float, kWorkFrames> right{};
  std::array<float, kResampledFrames> left_out{};
  std::array<float, kResampledFrames> right_out{};
};

void DeviceResamplerDeleter::operator()(DeviceResampler* resampler) const noexcept {
  if (resampler->state != nullptr) speex_resampler_destroy(resampler->state);
  delete resampler;
}

PlaybackState new_device_resampler(std::uint32_t channels, std::uint32_t rate) {
  // Bad arguments abort the process instead of returning an error. A zero channel count would
  // later be a divisor in fill.
  if (channels == 0 || rate < 8'000 || rate > 384'000) {
    invariant_broken("assertion failed: channels > 0 && (8_000..=384_000).contains(&rate)");
  }
  PlaybackState out;
  out.channels = channels;
  out.rate = rate;
  // Made before the early return, since the echo copy runs whether or not the device rate needs
  // resampling.
  out.feeder = reference::new_reference_resampler(2, rate);
  // A null resampler is what tells fill to pass frames straight through and fill_backlog to report
  // no delay.
  if (rate == reference::kOutputRate) return out;
  int error = 0;
  auto* state = speex_resampler_init(2, reference::kOutputRate, rate, 3, &error);
  if (state == nullptr || error != RESAMPLER_ERR_SUCCESS) {
    invariant_broken("validated device resampling configuration");
  }
  out.resampler.reset(new DeviceResampler);
  out.resampler->state = state;
  const auto latency = static_cast<std::uint64_t>(speex_resampler_get_output_latency(state));
  // The latency counts frames at the device rate, and multiplying first keeps the precision: 48
  // frames at 96,000 Hz give 500,000 ns.
  out.resampler->delay = std::chrono::nanoseconds(latency * 1'000'000'000ULL / rate);
  return out;
}

FillBacklog fill_backlog(const FillState& state) noexcept {
  const auto& resampler = state.playback.resampler;
  if (!resampler) return {};
  // Frames the resampler did not consume stay in the ring, so nothing else is held here.
  return FillBacklog{0, resampler->delay, 0};
}

namespace {

template <class Sample>
void write_frame(std::span<Sample> frame, float left, float right) {
  // Channels past the first two keep this silence.
  std::fill(frame.begin(), frame.end(), Format<Sample>::silence);
  if (frame.size() == 1) {
    // Summed as doubles so two huge floats cannot overflow to infinity, which clamp_unit would
    // turn into 0. Clamping follows the averaging: 1.5 and 0.0 give 0.75, not 0.5.
    frame[0] = Format<Sample>::from_unit(clamp_unit((static_cast<double>(left) + right) * 0.5));
    return;
  }
  frame[0] = Format<Sample>::from_unit(clamp_unit(left));
  frame[1] = Format<Sample>::from_unit(clamp_unit(right));
}

// Copies channels 0 and 1 of what was written (channel 0 twice on a mono device) into the echo
// ring, resampled to 48 kHz off that rate; the 48 kHz frames written.
template <class Sample>
std::uint64_t copy_reference(FillState& state, std::span<const Sample> buffer, std::size_t frames) {
  if (state.echo.reader_gone()) return 0;
  const std::size_t channels = state.playback.channels;
  auto& feeder = state.playback.feeder;
  std::uint64_t written = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    // Read back from the device buffer, so the reference carries the clamping, rounding, mono mix
    // and underrun silence that were really written.
    const float left = Format<Sample>::to_unit(buffer[f * channels]);
    const float right = channels == 1 ? left : Format<Sample>::to_unit(buffer[f * channels + 1]);
    ++feeder.frames_in;
    if (!feeder.resampler) {
      ++feeder.frames_out;
      written += reference::push_reference_frame({left, right}, 2, state.echo);
      continue;
    }
    // A reference into the feeder: the increment and the resets below change its own count.
    auto& filled = feeder.filled();
    feeder.input(0)[filled] = left;
    feeder.input(1)[filled] = right;
    if (++filled == reference::kBlockFrames) {
      const auto count = reference::feed_reference(feeder, filled, 2, state.echo);
      feeder.frames_out += count.produced;
      written += count.pushed;
      filled = 0;
    }
  }
  // Flushes a partly filled block, so no frame of this fill waits for the next one.
  if (feeder.resampler && feeder.filled() > 0) {
    const auto count = reference::feed_reference(feeder, feeder.filled(), 2, state.echo);
    feeder.frames_out += count.produced;
    written += count.pushed;
    feeder.filled() = 0;
  }
  return written;
}

template <class Sample>
FillResult fill(FillState& state, std::span<Sample> buffer) noexcept {
  const std::size_t channels = state.playback.channels;
  // Rounds down: samples after the last whole frame are not written.
  const std::size_t frames = buffer.size() / channels;
  FillResult result{frames, false, 0};
  auto* resampler = state.playback.resampler.get();
  std::size_t written = 0;
  if (resampler == nullptr) {
    for (; written < frames; ++written) {
      auto frame = state.playout.pop();
      // An empty ring costs one silent frame, then the next pass tries again, so frames arriving
      // during the fill are still played.
      if (!frame) {
        result.underrun = true;
        frame = StereoFrame{};
      }
      write_frame(buffer.subspan(written * channels, channels), to_float(frame->left),
                  to_float(frame->right));
    }
  }
  while (written < frames) {
    // Frames are only looked at here and taken once the resampler says how many it used.
    const std::size_t got = state.playout.peek_into(resampler->taken);
    const bool silence = got == 0;
    // With nothing queued, zeros go through the resampler, so its filter plays out what it still
    // holds and the output goes on without a jump.
    const std::size_t input = silence ? kWorkFrames : got;
    if (silence) result.underrun = true;
    for (std::size_t i = 0; i < input; ++i) {
      resampler->left[i] = silence ? 0.0F : to_float(resampler->taken[i].left);
      resampler->right[i] = silence ? 0.0F : to_float(resampler->taken[i].right);
    }
    const auto room = static_cast<spx_uint32_t>(std::min(kResampledFrames, frames - written));
    auto left_in = static_cast<spx_uint32_t>(input);
    // The counts go in as limits and come back as frames used and made. Each channel needs its own
    // pair, as both calls start from the same limits.
    auto right_in = left_in;
    auto left_out = room;
    auto right_out = room;
    const int left_status =
        speex_resampler_process_float(resampler->state, 0, resampler->left.data(), &left_in,
                                      resampler->left_out.data(), &left_out);
    const int right_status =
        speex_resampler_process_float(resampler->state, 1, resampler->right.data(), &right_in,
                                      resampler->right_out.data(), &right_out);
    // Unequal counts would leave left and right out of step, and a pass that neither uses nor
    // makes a frame would repeat forever.
    if (left_status != RESAMPLER_ERR_SUCCESS || right_status != RESAMPLER_ERR_SUCCESS ||
        left_in != right_in || left_out != right_out || (left_in == 0 && left_out == 0)) {
      // Frames from earlier passes stay; only the remainder is silenced.
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(written * channels),
                buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels),
                Format<Sample>::silence);
      result.underrun = true;
      // Leaves the loop but not the function, so the echo copy still covers the whole buffer.
      break;
    }
    // Zeros never came from the ring; discarding for them could drop frames queued since the look.
    if (!silence) state.playout.discard(left_in);
    for (std::size_t i = 0; i < left_out; ++i) {
      write_frame(buffer.subspan((written + i) * channels, channels), resampler->left_out[i],
                  resampler->right_out[i]);
    }
    written += left_out;
  }
  // Must follow the loop, because it reads the finished buffer.
  result.reference_frames = copy_reference<Sample>(state, buffer, frames);
  return result;
}

}  // namespace

// The template is local to this file, so each device format needs an entry point here as well as a
// Format specialisation.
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
