#pragma once

// The denoiser on the Speex preprocessor: 480-sample 16-bit frames at 48 kHz, its noise
// suppression on, and its speech probability (in percent) as the block's second estimate.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "media-worker/chain/stages.hpp"

struct SpeexPreprocessState_;

namespace marvek::media_worker::dsp {

class SpeexDenoiser final : public chain::Denoiser {
 public:
  static Result<std::unique_ptr<SpeexDenoiser>, std::string> create();
  ~SpeexDenoiser() override;

  float denoise(std::span<const float> scaled, std::span<float> out) override;

 private:
  explicit SpeexDenoiser(SpeexPreprocessState_* state) : state_(state) {}
  SpeexPreprocessState_* state_;
  std::array<std::int16_t, chain::kBlockSamples> frame_{};
};

}  // namespace marvek::media_worker::dsp
