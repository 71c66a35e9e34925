#pragma once

// A monotonic clock that moves only when a test says so, and an Asio timer over it, for deadline
// logic tested in milliseconds of real time.

#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>

namespace marvek::test {

struct ManualClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualClock>;
  [[maybe_unused]] static constexpr bool is_steady = true;
  static time_point now() noexcept { return time_point(duration(ticks.load())); }
  static void advance(duration by) { ticks.fetch_add(by.count()); }
  static inline std::atomic<rep> ticks{0};
};

// Wakes the reactor every millisecond so that a moved clock is noticed at once.
struct ManualWaitTraits {
  static ManualClock::duration to_wait_duration(const ManualClock::duration&) {
    return std::chrono::milliseconds(1);
  }
  static ManualClock::duration to_wait_duration(const ManualClock::time_point&) {
    return std::chrono::milliseconds(1);
  }
};

using ManualTimer = boost::asio::basic_waitable_timer<ManualClock, ManualWaitTraits>;

}  // namespace marvek::test
