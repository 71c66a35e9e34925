#pragma once

// How irregularly a voice stream's packets arrive, as a target playout delay. Frame numbers count
// 10 ms units, so a packet k frames after another is expected k × 10 ms after it; the mean
// deviation from that is an exponential mean of weight 1/16.

#include <chrono>
#include <cstdint>
#include <optional>

namespace marvek::audio_jitter {

class JitterEstimator {
 public:
  // Deviations are capped here, so one long pause or a hostile frame number cannot push the
  // target past 2.5 s.
  static constexpr float kMaxDeviationMs = 1000.0F;

  // One accepted packet: its arrival since the stream's first packet (monotonic) and its frame
  // number. A frame number not above the last counted one changes nothing.
  void update(std::chrono::nanoseconds arrival, std::uint64_t frame_number) noexcept;
  // The packet becomes the reference of the arrivals after it, with no deviation counted: the
  // first packet of a talk spurt, whose frame number need not have advanced with the silence.
  void restart_at(std::chrono::nanoseconds arrival, std::uint64_t frame_number) noexcept {
    previous_ = Arrival{arrival, frame_number};
  }

  // 2.5 × the mean deviation, in milliseconds.
  float target_delay_ms() const noexcept;
  float mean_deviation_ms() const noexcept { return mean_deviation_ms_; }

 private:
  struct Arrival {
    std::chrono::nanoseconds time{0};
    std::uint64_t frame = 0;
  };
  std::optional<Arrival> previous_;
  float mean_deviation_ms_ = 0.0F;
};

}  // namespace marvek::audio_jitter
