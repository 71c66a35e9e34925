#pragma once

// The process's real clocks, read here and nowhere else (CI refuses direct reads outside
// libs/base). Code whose deadlines or stamps tests must move takes a runtime::Clock, or the time
// itself, instead of calling these.

#include <chrono>
#include <cstdint>

namespace marvek::clock {

std::chrono::steady_clock::time_point steady_now() noexcept;
std::chrono::system_clock::time_point wall_now() noexcept;

// Whole milliseconds and seconds since 1970; a time before 1970 counts as 1970. A 64-bit
// nanosecond clock never reaches the upper end.
std::int64_t unix_ms(std::chrono::system_clock::time_point at) noexcept;
std::int64_t unix_seconds(std::chrono::system_clock::time_point at) noexcept;

}  // namespace marvek::clock
