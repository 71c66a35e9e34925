#pragma once

// The echo stage on the WebRTC audio-processing library 0.3: its echo canceller (the extended
// filter and the delay-agnostic mode, since the reference is aligned by time markers and the
// echo path's own delay is unknown) with its metrics and delay logging, and a high-pass filter.
// Without an active canceller the stage runs the filter alone.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "media-worker/chain/stages.hpp"
#include "media-worker/dsp/residual_echo.hpp"

namespace webrtc {
class AudioProcessing;
}

namespace marvek::media_worker::dsp {

class WebrtcEchoStage final : public chain::EchoStage {
 public:
  static Result<std::unique_ptr<WebrtcEchoStage>, std::string> create(
      bool echo_active, std::uint32_t reference_channels);
  ~WebrtcEchoStage() override;

  void analyze_render(std::span<const float* const> planes) override;
  bool process(std::span<const float> in, std::span<float> out) override;
  chain::EchoStatistics statistics() override;

 private:
  WebrtcEchoStage(std::unique_ptr<webrtc::AudioProcessing> apm, bool echo_active,
                  std::uint32_t reference_channels);

  std::unique_ptr<webrtc::AudioProcessing> apm_;
  bool echo_active_;
  std::uint32_t reference_channels_;
  double render_mean_square_ = 0.0;
  ResidualEchoEstimator residual_;
};

}  // namespace marvek::media_worker::dsp
