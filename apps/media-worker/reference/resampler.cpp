/*
 * Converts planar blocks of captured audio to 48 kHz with Speex and pushes the result into the
 * sample ring as interleaved frames. A resampler is built once; the caller then writes samples
 * through input(), tracks the level through filled(), and hands the block to feed_reference.
 * Filter history lives in the Speex state, so consecutive blocks join without a gap.
 */
#include "media-worker/reference/resampler.hpp"

#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace marvek::media_worker::reference {

struct SpeexBlock {
  SpeexResamplerState* state = nullptr;
  std::array<std::array<float, kBlockFrames>, 2> input{};
  // Sized for the slowest accepted rate: 128 frames at 8000 Hz become 128 * 48000 / 8000 = 768.
  std::array<std::array<float, kOutputFrames>, 2> output{};
  std::size_t filled = 0;
};

void SpeexBlockDeleter::operator()(SpeexBlock* block) const noexcept {
  if (block->state != nullptr) speex_resampler_destroy(block->state);
  delete block;
}

float* ReferenceResampler::input(std::uint32_t channel) noexcept {
  return resampler->input[channel].data();
}
std::size_t& ReferenceResampler::filled() noexcept { return resampler->filled; }

namespace {

[[noreturn]] void invariant_broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

ReferenceResampler new_reference_resampler(std::uint32_t channels, std::uint32_t rate) {
  if (channels < 1 || channels > kMaxChannels || rate < 8'000 || rate > 384'000) {
    invariant_broken("reference resampler configuration out of range");
  }
  ReferenceResampler out;
  out.channels = channels;
  out.out_channels = channels < 2 ? channels : 2;
  out.rate = rate;
  // At 48 kHz no block exists, so input(), filled() and feed_reference must not be used on the
  // result.
  if (rate == kOutputRate) return out;
  int error = 0;
  auto* state = speex_resampler_init(out.out_channels, rate, kOutputRate, 3, &error);
  if (state == nullptr || error != RESAMPLER_ERR_SUCCESS) {
    invariant_broken("validated reference resampling configuration");
  }
  out.resampler.reset(new SpeexBlock);
  out.resampler->state = state;
  // Half the filter length, in input samples.
  const auto half_filter = static_cast<std::uint64_t>(speex_resampler_get_input_latency(state));
  // For example, 24 samples of latency at 16000 Hz give 1,500,000 ns.
  out.latency = std::chrono::nanoseconds(half_filter * 1'000'000'000ULL / rate);
  return out;
}

FeedCount feed_reference(ReferenceResampler& resampler, std::size_t frames, std::uint32_t channels,
                         RingProducer<float>& ring) noexcept {
  if (frames > kBlockFrames || !resampler.resampler) {
    invariant_broken("reference feed beyond its block");
  }
  auto& block = *resampler.resampler;
  FeedCount count;
  std::size_t offset = 0;
  while (offset < frames) {
    std::array<spx_uint32_t, 2> consumed{};
    std::array<spx_uint32_t, 2> produced{};
    bool failed = false;
    for (std::uint32_t c = 0; c < channels; ++c) {
      // Both counts go in as limits and come back as the frames really read and written.
      consumed[c] = static_cast<spx_uint32_t>(frames - offset);
      produced[c] = static_cast<spx_uint32_t>(kOutputFrames);
      failed |= speex_resampler_process_float(block.state, c, block.input[c].data() + offset,
                                              &consumed[c], block.output[c].data(),
                                              &produced[c]) != RESAMPLER_ERR_SUCCESS;
    }
    // A pass that neither reads nor writes would repeat forever; the rest of the block is given
    // up.
    if (failed || (consumed[0] == 0 && produced[0] == 0)) break;
    // Unequal counts would pair samples of different instants in one frame.
    if (channels == 2 && (consumed[0] != consumed[1] || produced[0] != produced[1])) break;
    for (spx_uint32_t i = 0; i < produced[0]; ++i) {
      count.pushed +=
          push_reference_frame({block.output[0][i], block.output[1][i]}, channels, ring);
    }
    // Counts frames the full ring refused too, so produced minus pushed is the number lost.
    count.produced += produced[0];
    offset += consumed[0];
  }
  return count;
}

}  // namespace marvek::media_worker::reference
