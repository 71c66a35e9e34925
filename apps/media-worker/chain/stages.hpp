#pragma once

// The signal-processing stages the capture chain configures and calls, one small interface
// each, so that the chain's own rules (thresholds, gates, clipping, the gain ceiling) can be
// run against fakes. The system's stages are in media-worker/dsp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace marvek::media_worker::chain {

inline constexpr std::size_t kBlockSamples = 480;  // 10 ms at 48 kHz
inline constexpr std::int32_t kSampleRate = 48'000;

// What the echo stage reports; each value is absent until the stage has one.
struct EchoStatistics {
  std::optional<double> echo_return_loss;          // dB
  std::optional<double> residual_echo_likelihood;  // 0..1
  std::optional<std::int32_t> delay_ms;
  friend bool operator==(const EchoStatistics&, const EchoStatistics&) = default;
};

// Echo canceller (when active) on 48 kHz mono capture against a 48 kHz reference of one or two
// channels.
class EchoStage {
 public:
  virtual ~EchoStage() = default;
  // One reference block: one plane of kBlockSamples per reference channel.
  virtual void analyze_render(std::span<const float* const> planes) = 0;
  // Writes the processed block into `out` (both kBlockSamples); false when the stage refuses
  // the block, and `out` is then not to be used.
  virtual bool process(std::span<const float> in, std::span<float> out) = 0;
  virtual EchoStatistics statistics() = 0;
};

// Speech probability (0..1) of a block scaled to the 16-bit range.
class SpeechEstimator {
 public:
  virtual ~SpeechEstimator() = default;
  virtual float speech_probability(std::span<const float> scaled) = 0;
};

// Denoises a block scaled to the 16-bit range into `out` (still scaled) and returns its own
// speech probability (0..1).
class Denoiser {
 public:
  virtual ~Denoiser() = default;
  virtual float denoise(std::span<const float> scaled, std::span<float> out) = 0;
};

// Adaptive digital gain in place on a block in [-1, 1]; false when it refuses the block (the
// block is then unchanged).
class GainStage {
 public:
  virtual ~GainStage() = default;
  virtual bool process(std::span<float> block) = 0;
};

// Makes the stages of a chain. Creation is the only step of the chain that can fail; the error
// is the component's own text.
class StageFactory {
 public:
  virtual ~StageFactory() = default;
  virtual Result<std::unique_ptr<EchoStage>, std::string> echo_stage(
      bool echo_active, std::uint32_t reference_channels) = 0;
  virtual Result<std::unique_ptr<GainStage>, std::string> gain_stage() = 0;
  virtual Result<std::unique_ptr<SpeechEstimator>, std::string> speech_estimator() = 0;
  virtual Result<std::unique_ptr<Denoiser>, std::string> denoiser() = 0;
};

}  // namespace marvek::media_worker::chain
