#include "core/time.hpp"

#include <chrono>

namespace marvek::core::time {

std::int64_t now_unix_ms() {
  // A nanosecond clock of 64 bits cannot reach the millisecond maximum, so only the lower bound
  // needs a check.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace marvek::core::time
