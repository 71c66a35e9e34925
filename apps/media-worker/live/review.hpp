#pragma once

// The voice session's review every 2 s: the clipping and echo-guard flags with their
// hysteresis, the playout target that follows the playback underruns, and whether the desktop
// hears of a change (`VoiceStats`). Pure arithmetic on the counters the loop fills.

#include <cstdint>
#include <optional>

#include "ipc/media/live.hpp"

namespace marvek::media_worker::live {

// What the capture side counted since the previous review.
struct ReviewCounters {
  std::uint32_t capture_blocks = 0;
  std::uint32_t clipped_blocks = 0;
  std::uint32_t far_end_blocks = 0;         // capture blocks while far-end audio was audible
  std::uint32_t far_end_speech_blocks = 0;  // of those, speech probability at least 0.8
  bool far_end_active = false;
};

class VoiceReview {
 public:
  // In 10 ms blocks queued ahead in the playback ring.
  static constexpr std::uint32_t kMinPlayoutTarget = 4;
  static constexpr std::uint32_t kMaxPlayoutTarget = 12;

  // One review with this review's underruns and the canceller's residual-echo likelihood (none
  // when the own canceller is off or has none). Resets `counters`; gives the VoiceStats to send
  // when the clipping flag, the echo guard or the playout delay changed since the last report.
  std::optional<ipc::media::event::VoiceStats> review(ReviewCounters& counters,
                                                      std::uint32_t underruns,
                                                      std::optional<float> echo_likelihood);

  std::uint32_t playout_target() const noexcept { return target_; }
  std::uint32_t playout_delay_ms() const noexcept { return target_ * 10; }
  bool clipping() const noexcept { return clipping_; }
  bool echo_guard() const noexcept { return guard_; }

 private:
  bool clipping_ = false;
  std::uint32_t clipping_streak_ = 0;
  bool guard_ = false;
  std::uint32_t guard_streak_ = 0;
  std::uint32_t target_ = kMinPlayoutTarget;
  std::uint32_t calm_reviews_ = 0;
  bool reported_clipping_ = false;
  bool reported_guard_ = false;
  std::uint32_t reported_delay_ms_ = kMinPlayoutTarget * 10;
};

}  // namespace marvek::media_worker::live
