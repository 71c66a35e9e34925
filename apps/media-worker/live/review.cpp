/*
 * Turns one review's counters into two debounced flags and a playout target, and builds a report
 * only when one of these differs from what was last reported. Both flags move through the same
 * streak counter, which asks for more reviews to switch off than on. The target climbs on
 * underruns and comes down only after a long calm. The counters are cleared on each call, reported
 * or not.
 */
#include "media-worker/live/review.hpp"

#include <algorithm>

namespace marvek::media_worker::live {

namespace {

constexpr std::uint32_t kClippedBlocksWanted = 4;
constexpr std::uint32_t kClippingOnReviews = 2;
constexpr std::uint32_t kClippingOffReviews = 5;
constexpr float kGuardOnLikelihood = 0.5F;
// A likelihood of 0.3 keeps a running guard on but can't start one.
constexpr float kGuardStaysLikelihood = 0.2F;
constexpr std::uint32_t kGuardOnReviews = 2;
constexpr std::uint32_t kGuardOffReviews = 4;
constexpr std::uint32_t kCalmReviewsToShrink = 30;  // 60 s without an underrun
constexpr std::uint32_t kTargetStep = 2;

// Moves `flag` to `wanted` once it has been wanted for `on` (or `off`) reviews in a row; a
// review that agrees with the flag starts the count again.
void follow(bool& flag, std::uint32_t& streak, bool wanted, std::uint32_t on, std::uint32_t off) {
  if (wanted == flag) {
    streak = 0;
    return;
  }
  // With `on` = 2 the first wanted review only raises the streak to 1; the second flips the flag.
  if (++streak >= (wanted ? on : off)) {
    flag = wanted;
    streak = 0;
  }
}

}  // namespace

std::optional<ipc::media::event::VoiceStats> VoiceReview::review(
    ReviewCounters& counters, std::uint32_t underruns, std::optional<float> echo_likelihood) {
  if (counters.capture_blocks > 0) {
    follow(clipping_, clipping_streak_, counters.clipped_blocks >= kClippedBlocksWanted,
           kClippingOnReviews, kClippingOffReviews);
  }

  // A missing likelihood skips the streak, so the guard drops at once and needs two fresh reviews
  // to return.
  if (!echo_likelihood) {
    guard_ = false;
    guard_streak_ = 0;
  } else if (counters.far_end_active) {
    const bool wanted =
        guard_ ? *echo_likelihood > kGuardStaysLikelihood : *echo_likelihood > kGuardOnLikelihood;
    follow(guard_, guard_streak_, wanted, kGuardOnReviews, kGuardOffReviews);
  }

  // Exactly one underrun matches neither branch, so both the target and the calm count stay.
  if (underruns > 1) {
    target_ = std::min(target_ + kTargetStep, kMaxPlayoutTarget);
    calm_reviews_ = 0;
  } else if (underruns == 0 && ++calm_reviews_ >= kCalmReviewsToShrink) {
    // The target never falls below 4, so this unsigned subtraction can't wrap.
    target_ = std::max(target_ - kTargetStep, kMinPlayoutTarget);
    calm_reviews_ = 0;
  }

  std::optional<ipc::media::event::VoiceStats> changed;
  if (clipping_ != reported_clipping_ || guard_ != reported_guard_ ||
      playout_delay_ms() != reported_delay_ms_) {
    const float share = counters.far_end_blocks == 0
                            ? 0.0F
                            : static_cast<float>(counters.far_end_speech_blocks) /
                                  static_cast<float>(counters.far_end_blocks);
    changed = ipc::media::event::VoiceStats{.clipping = clipping_,
                                            .echo_guard = guard_,
                                            .speech_during_playback = share,
                                            .underruns = underruns,
                                            .playout_delay_ms = playout_delay_ms()};
    reported_clipping_ = clipping_;
    reported_guard_ = guard_;
    reported_delay_ms_ = playout_delay_ms();
  }
  counters = ReviewCounters{};
  return changed;
}

}  // namespace marvek::media_worker::live
