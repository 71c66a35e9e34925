#include "media-worker/dsp/adaptive_gain.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::media_worker::dsp {

namespace {

constexpr float kBlocksPerSecond = 100.0f;
// The noise floor follows a falling level at once and a rising one at 1 dB per second, so that
// speech does not lift it.
constexpr float kNoiseRisePerBlock = 1.0f / kBlocksPerSecond;
// A block this far above the noise floor is taken as speech.
constexpr float kSpeechOverNoiseDb = 10.0f;
constexpr float kSpeechFloorDbfs = -70.0f;
constexpr float kPeakSmoothing = 0.05f;
constexpr float kFullScale = 0.999f;

float db_to_linear(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

}  // namespace

AdaptiveDigitalGain::AdaptiveDigitalGain(AdaptiveGainConfig config)
    : config_(config),
      gain_db_(std::clamp(config.initial_gain_db, 0.0f, config.max_gain_db)),
      applied_linear_(db_to_linear(gain_db_)) {}

bool AdaptiveDigitalGain::process(std::span<float> block) {
  if (block.size() != chain::kBlockSamples) return false;
  float sum = 0.0f;
  float peak = 0.0f;
  for (const float x : block) {
    if (!std::isfinite(x)) return false;
    sum += x * x;
    peak = std::max(peak, std::fabs(x));
  }
  const float level_dbfs =
      10.0f * std::log10(std::max(sum / static_cast<float>(block.size()), 1e-12f));
  const float peak_dbfs = 20.0f * std::log10(std::max(peak, 1e-6f));

  if (!noise_known_ || level_dbfs < noise_dbfs_) {
    noise_dbfs_ = level_dbfs;
    noise_known_ = true;
  } else {
    noise_dbfs_ += kNoiseRisePerBlock;
  }
  if (level_dbfs > kSpeechFloorDbfs && level_dbfs > noise_dbfs_ + kSpeechOverNoiseDb) {
    speech_peak_dbfs_ = speech_known_
                            ? speech_peak_dbfs_ + (peak_dbfs - speech_peak_dbfs_) * kPeakSmoothing
                            : peak_dbfs;
    speech_known_ = true;
  }

  float wanted = speech_known_ ? -config_.headroom_db - speech_peak_dbfs_ : gain_db_;
  wanted = std::min(wanted, config_.max_output_noise_level_dbfs - noise_dbfs_);
  wanted = std::clamp(wanted, 0.0f, config_.max_gain_db);
  const float step = config_.max_gain_change_db_per_second / kBlocksPerSecond;
  gain_db_ = std::clamp(wanted, gain_db_ - step, gain_db_ + step);

  // The gain moves on a straight line from where the last block ended to this block's gain,
  // which holds the block's peak below full scale. A line across the whole block when no sample
  // on it would pass full scale; else a line steep just enough that none does, which then holds
  // the block's gain: a loud onset is taken down within its first samples, with no step at the
  // block's edge unless its very first sample is already too loud at the last block's gain.
  float target = db_to_linear(gain_db_);
  if (peak * target > kFullScale) target = kFullScale / peak;
  const float start = applied_linear_;
  const float count = static_cast<float>(block.size());
  if (target >= start) {
    const float rise = (target - start) / count;
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] *= start + rise * static_cast<float>(i + 1);
    }
  } else {
    float fall = (start - target) / count;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const float magnitude = std::fabs(block[i]);
      if (magnitude * start <= kFullScale) continue;
      fall = std::max(fall, (start - kFullScale / magnitude) / static_cast<float>(i + 1));
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] *= std::max(start - fall * static_cast<float>(i + 1), target);
    }
  }
  applied_linear_ = target;
  return true;
}

}  // namespace marvek::media_worker::dsp
