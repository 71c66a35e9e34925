/*
 * Splits the steady clock's reading into whole seconds and a remainder, and tests one request's
 * wait record against its task's state and such an instant.
 */
#include "session/link_preview/job_state.hpp"

#include <chrono>

#include "base/clock.hpp"

namespace marvek::session::link_preview {

MonotonicInstant monotonic_now() noexcept {
  // The steady clock is CLOCK_MONOTONIC on Linux.
  const auto since = clock::steady_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // A reading of 12.5 s gives 12 and 500000000; the remainder is below one second, so it fits 32
  // bits.
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return MonotonicInstant{static_cast<std::int64_t>(seconds.count()),
                          static_cast<std::uint32_t>(nanoseconds.count())};
}

std::uint8_t deadline_state(const PreviewWait& wait, const PreviewTaskHandle& handle,
                            MonotonicInstant now) {
  // Tested before the deadline, so a wait that is both closed and late reports cancelled. The null
  // test has to precede the dereferences.
  if (handle.closed || !handle.state || handle.state->closed() || (handle.state->word() & 1) != 0) {
    return kWaitCancelled;
  }
  if (now >= wait.deadline) return kWaitDeadlinePassed;
  return kWaitPending;
}

}  // namespace marvek::session::link_preview
