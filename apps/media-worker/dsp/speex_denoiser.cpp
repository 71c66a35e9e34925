/*
 * Bridges the chain's float blocks, scaled to the 16-bit range, and the Speex preprocessor, which
 * rewrites 16-bit samples in place. Each block is rounded into one reused buffer, run through the
 * preprocessor and copied back out, and the speech probability is then read for that same block.
 * The native state carries its noise estimate from block to block, so one object belongs to one
 * continuous signal.
 */
#include "media-worker/dsp/speex_denoiser.hpp"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marvek::media_worker::dsp {

SpeexDenoiser::~SpeexDenoiser() { speex_preprocess_state_destroy(state_); }

Result<std::unique_ptr<SpeexDenoiser>, std::string> SpeexDenoiser::create() {
  SpeexPreprocessState* state =
      speex_preprocess_state_init(static_cast<int>(chain::kBlockSamples), chain::kSampleRate);
  if (!state) return fail(std::string("denoiser: the Speex preprocessor cannot be made"));
  // Owns the state from here on, so a refused setting below destroys it on return.
  std::unique_ptr<SpeexDenoiser> denoiser(new SpeexDenoiser(state));
  spx_int32_t on = 1;
  spx_int32_t off = 0;
  // The chain has its own gain and gate; the preprocessor only denoises and estimates.
  if (speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on) != 0 ||
      speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off) != 0 ||
      speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off) != 0) {
    return fail(std::string("denoiser: the Speex preprocessor refuses its settings"));
  }
  return denoiser;
}

float SpeexDenoiser::denoise(std::span<const float> scaled, std::span<float> out) {
  if (scaled.size() != chain::kBlockSamples || out.size() != chain::kBlockSamples) {
    // NaN marks a block of the wrong size; `out` and the preprocessor's state are left untouched.
    return std::numeric_limits<float>::quiet_NaN();
  }
  for (std::size_t i = 0; i < chain::kBlockSamples; ++i) {
    // NaN would pass through the clamp and has no integer value, so non-finite samples become 0,
    // while 40000 is clamped to 32767.
    const float x = std::isfinite(scaled[i]) ? scaled[i] : 0.0f;
    frame_[i] = static_cast<std::int16_t>(std::lrint(std::clamp(x, -32768.0f, 32767.0f)));
  }
  speex_preprocess_run(state_, frame_.data());
  for (std::size_t i = 0; i < chain::kBlockSamples; ++i) out[i] = static_cast<float>(frame_[i]);
  spx_int32_t percent = 0;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_GET_PROB, &percent);
  return static_cast<float>(std::clamp<spx_int32_t>(percent, 0, 100)) / 100.0f;
}

}  // namespace marvek::media_worker::dsp
