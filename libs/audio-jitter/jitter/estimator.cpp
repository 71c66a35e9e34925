/*
 * Turns the gap between the packets' real spacing and the spacing their frame numbers imply into a
 * running mean, from which the playout delay is read.
 */
#include "audio-jitter/jitter/estimator.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::audio_jitter {

void JitterEstimator::update(std::chrono::nanoseconds arrival,
                             std::uint64_t frame_number) noexcept {
  if (!previous_) {
    previous_ = Arrival{arrival, frame_number};
    return;
  }
  // Past this line the unsigned frame difference is at least 1 and cannot wrap.
  if (frame_number <= previous_->frame) return;
  const auto since = arrival - previous_->time;
  const double elapsed_ms =
      since.count() > 0 ? static_cast<double>(since.count()) / 1'000'000.0 : 0.0;
  // In double: the frame difference of a hostile number times 10 would wrap in 64 bits.
  const double expected_ms = static_cast<double>(frame_number - previous_->frame) * 10.0;
  const double deviation =
      std::min(std::abs(elapsed_ms - expected_ms), static_cast<double>(kMaxDeviationMs));
  // Moves a sixteenth of the way to the new deviation: from 0, a deviation of 50 gives 3.125.
  mean_deviation_ms_ += (static_cast<float>(deviation) - mean_deviation_ms_) * 0.0625F;
  previous_ = Arrival{arrival, frame_number};
}

float JitterEstimator::target_delay_ms() const noexcept {
  return std::clamp(mean_deviation_ms_ * 2.5F, 0.0F, kMaxDeviationMs * 2.5F);
}

}  // namespace marvek::audio_jitter
