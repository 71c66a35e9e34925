#pragma once

// The speech estimator on the WebRTC audio-processing library 0.3: its voice detector, alone in
// a unit of its own. The detector decides per block, so the probability is 1 or 0; the chain
// takes the smaller of it and the denoiser's probability, so speech needs both to agree.

#include <array>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "media-worker/chain/stages.hpp"

namespace webrtc {
class AudioProcessing;
}

namespace marvek::media_worker::dsp {

class WebrtcVoiceDetector final : public chain::SpeechEstimator {
 public:
  static Result<std::unique_ptr<WebrtcVoiceDetector>, std::string> create();
  ~WebrtcVoiceDetector() override;

  // NaN when the detector refuses the block.
  float speech_probability(std::span<const float> scaled) override;

 private:
  explicit WebrtcVoiceDetector(std::unique_ptr<webrtc::AudioProcessing> apm);
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::array<float, chain::kBlockSamples> block_{};
};

}  // namespace marvek::media_worker::dsp
