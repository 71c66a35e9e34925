#pragma once

// The client's estimate of the server's message-rate limiter: a leaky bucket that drains 0.8 ×
// rate per second. From a fresh estimate four counted messages pass at once, then one every
// 1.25 seconds.

#include <chrono>
#include <cstdint>

namespace marvek::session::proto {

using MonotonicClock = std::chrono::steady_clock;

struct SendRateEstimate {
  MonotonicClock::time_point last_update;
  std::uint32_t burst = 5;
  std::uint32_t rate = 1;
  double level = 0.0;

  // A fresh estimate, as the connection state creates it.
  static SendRateEstimate created_at(MonotonicClock::time_point now, std::uint32_t burst = 5,
                                     std::uint32_t rate = 1) {
    return {now, burst, rate, 0.0};
  }

  // One counted message goes out at `now`.
  void update(MonotonicClock::time_point now);
  // Drains to `now` and tells whether the next queued message may go.
  bool gate(MonotonicClock::time_point now);
  // When a refused message may go: the drain reaches the allowance, plus one millisecond.
  MonotonicClock::time_point next_permitted() const;

  double drain_per_second() const noexcept {
    return 0.8 * static_cast<double>(rate > 1 ? rate : 1);
  }
  // max(burst − 1, 1), the subtraction stopping at 0.
  double allowance() const noexcept {
    const std::uint32_t b = burst > 0 ? burst - 1 : 0;
    return static_cast<double>(b > 1 ? b : 1);
  }

 private:
  double drained(MonotonicClock::time_point now) const noexcept;
};

}  // namespace marvek::session::proto
