#pragma once

// The chain's stages on this system's libraries: the WebRTC 0.3 echo canceller and voice
// detector, the Speex preprocessor's denoiser and our own adaptive digital gain.

#include "media-worker/chain/stages.hpp"

namespace marvek::media_worker::dsp {

class SystemStages final : public chain::StageFactory {
 public:
  Result<std::unique_ptr<chain::EchoStage>, std::string> echo_stage(
      bool echo_active, std::uint32_t reference_channels) override;
  Result<std::unique_ptr<chain::GainStage>, std::string> gain_stage() override;
  Result<std::unique_ptr<chain::SpeechEstimator>, std::string> speech_estimator() override;
  Result<std::unique_ptr<chain::Denoiser>, std::string> denoiser() override;
};

// One for the process; it holds no state.
chain::StageFactory& system_stages();

}  // namespace marvek::media_worker::dsp
