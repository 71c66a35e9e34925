#pragma once

// Stream instants as the clients report them: on the monotonic clock, which PipeWire's graph
// times also use.

#include <chrono>
#include <cstdint>

#include "base/clock.hpp"
#include "media-worker/reference/feed.hpp"

namespace marvek::media_worker::host {

// `ns` nanoseconds on the monotonic clock; 0 for a negative value.
inline reference::StreamInstant instant_at(std::int64_t ns) {
  const auto value = static_cast<std::uint64_t>(ns < 0 ? 0 : ns);
  return {value / 1'000'000'000ULL, static_cast<std::uint32_t>(value % 1'000'000'000ULL)};
}

inline std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             marvek::clock::steady_now().time_since_epoch())
      .count();
}

}  // namespace marvek::media_worker::host
