/*
 * Reads the steady and wall clocks and turns wall times into whole Unix milliseconds or seconds,
 * never negative.
 */
#include "base/clock.hpp"

#include <algorithm>

namespace marvek::clock {

std::chrono::steady_clock::time_point steady_now() noexcept {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point wall_now() noexcept {
  return std::chrono::system_clock::now();
}

std::int64_t unix_ms(std::chrono::system_clock::time_point at) noexcept {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point at) noexcept {
  // The floor at zero is already applied, so the division just drops the remainder: 1,999 ms gives
  // 1.
  return unix_ms(at) / 1000;
}

}  // namespace marvek::clock
