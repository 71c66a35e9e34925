#pragma once

// Adaptive digital gain for 10 ms blocks at 48 kHz: it follows the speech peak level so that
// speech peaks sit `headroom_db` below full scale, within 0..`max_gain_db`, moving by at most
// `max_gain_change_db_per_second`, and never lifting the noise floor above
// `max_output_noise_level_dbfs`. A block whose peak would pass full scale is scaled back (a
// limiter), so the stage never clips. The gain never steps at a block's edge: it ramps across
// the block, or, when that would clip, down over the block's first samples just as fast as its
// samples need (the block in hand is all the look-ahead; the signal is not delayed).

#include <span>

#include "media-worker/chain/stages.hpp"

namespace marvek::media_worker::dsp {

struct AdaptiveGainConfig {
  float headroom_db = 5.0f;
  float max_gain_db = 30.0f;
  float initial_gain_db = 15.0f;
  float max_gain_change_db_per_second = 6.0f;
  float max_output_noise_level_dbfs = -50.0f;
};

class AdaptiveDigitalGain final : public chain::GainStage {
 public:
  explicit AdaptiveDigitalGain(AdaptiveGainConfig config = {});

  bool process(std::span<float> block) override;

  float gain_db() const noexcept { return gain_db_; }
  float noise_level_dbfs() const noexcept { return noise_dbfs_; }
  float speech_peak_dbfs() const noexcept { return speech_peak_dbfs_; }

 private:
  AdaptiveGainConfig config_;
  float gain_db_;
  float applied_linear_;
  float noise_dbfs_ = 0.0f;
  bool noise_known_ = false;
  float speech_peak_dbfs_ = -100.0f;
  bool speech_known_ = false;
};

}  // namespace marvek::media_worker::dsp
