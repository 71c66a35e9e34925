/*
 * Makes the chain's four stages, each call building a new object that the caller owns through a
 * base-class pointer. Three stages come from create functions that can fail with an error text,
 * while the gain stage is built directly. Callers reach the factory through system_stages.
 */
#include "media-worker/dsp/system_stages.hpp"

#include "media-worker/dsp/adaptive_gain.hpp"
#include "media-worker/dsp/speex_denoiser.hpp"
#include "media-worker/dsp/voice_detector.hpp"
#include "media-worker/dsp/webrtc_echo.hpp"

namespace marvek::media_worker::dsp {

Result<std::unique_ptr<chain::EchoStage>, std::string> SystemStages::echo_stage(
    bool echo_active, std::uint32_t reference_channels) {
  return std::unique_ptr<chain::EchoStage>(
      MARVEK_TRY(WebrtcEchoStage::create(echo_active, reference_channels)));
}

Result<std::unique_ptr<chain::GainStage>, std::string> SystemStages::gain_stage() {
  return std::unique_ptr<chain::GainStage>(std::make_unique<AdaptiveDigitalGain>());
}

Result<std::unique_ptr<chain::SpeechEstimator>, std::string> SystemStages::speech_estimator() {
  return std::unique_ptr<chain::SpeechEstimator>(MARVEK_TRY(WebrtcVoiceDetector::create()));
}

Result<std::unique_ptr<chain::Denoiser>, std::string> SystemStages::denoiser() {
  return std::unique_ptr<chain::Denoiser>(MARVEK_TRY(SpeexDenoiser::create()));
}

chain::StageFactory& system_stages() {
  // Built on the first call, which the language makes thread-safe.
  static SystemStages stages;
  return stages;
}

}  // namespace marvek::media_worker::dsp
