/*
 * Keeps a level that falls with time and rises by 1.0 per counted message; gate() tests it and
 * update() must follow each send.
 */
#include "session/proto/send_rate.hpp"

#include <algorithm>

namespace marvek::session::proto {

double SendRateEstimate::drained(MonotonicClock::time_point now) const noexcept {
  // A clock that stepped back counts as no time passed.
  const double elapsed =
      now < last_update ? 0.0 : std::chrono::duration<double>(now - last_update).count();
  // Stopping at zero keeps idle time from earning extra burst.
  return std::max(level - drain_per_second() * elapsed, 0.0);
}

void SendRateEstimate::update(MonotonicClock::time_point now) {
  level = drained(now) + 1.0;
  last_update = now;
}

// Adds nothing for the message itself: with an allowance of 4, level 3 passes and anything above
// it waits.
bool SendRateEstimate::gate(MonotonicClock::time_point now) {
  level = drained(now);
  last_update = now;
  return level + 1.0 <= allowance();
}

MonotonicClock::time_point SendRateEstimate::next_permitted() const {
  const double wait = std::max(level + 1.0 - allowance(), 0.0) / drain_per_second();
  return last_update +
         std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::duration<double>(wait)) +
         std::chrono::milliseconds(1);
}

}  // namespace marvek::session::proto
