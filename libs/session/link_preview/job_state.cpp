#include "session/link_preview/job_state.hpp"

#include <time.h>

namespace marvek::session::link_preview {

MonotonicInstant monotonic_now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return MonotonicInstant{static_cast<std::int64_t>(ts.tv_sec),
                          static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::uint8_t deadline_state(const PreviewWait& wait, const PreviewTaskHandle& handle,
                            MonotonicInstant now) {
  if (handle.closed || !handle.state || handle.state->closed() || (handle.state->word() & 1) != 0) {
    return kWaitCancelled;
  }
  if (now >= wait.deadline) return kWaitDeadlinePassed;
  return kWaitPending;
}

}  // namespace marvek::session::link_preview
