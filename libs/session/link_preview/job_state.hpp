#pragma once

// The shared state of one link-preview task and the wait record of one preview request: what
// decides whether the request may make another attempt.

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace marvek::session::link_preview {

// A point of the monotonic clock.
struct MonotonicInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend auto operator<=>(const MonotonicInstant&, const MonotonicInstant&) = default;
};

MonotonicInstant monotonic_now() noexcept;

// Owned by one preview request: how many attempts it has made and when it must give up.
struct PreviewWait {
  std::uint64_t attempts = 0;
  MonotonicInstant deadline;
};

// Shared by the task and every request that waits on it. Closing marks it in two places, the
// flag under the lock and bit 0 of the state word; a reader honours either.
class PreviewTaskState {
 public:
  void close() {
    set_closed(true);
    word_.fetch_or(1, std::memory_order_acq_rel);
  }
  void set_closed(bool closed) {
    std::unique_lock lock(mutex_);
    closed_ = closed;
  }
  bool closed() const {
    std::shared_lock lock(mutex_);
    return closed_;
  }
  void set_word(std::uint64_t word) { word_.store(word, std::memory_order_release); }
  std::uint64_t word() const { return word_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex mutex_;
  bool closed_ = false;
  std::atomic<std::uint64_t> word_{0};
};

// A request's way to the task state, with a closed mark of its own.
struct PreviewTaskHandle {
  std::shared_ptr<PreviewTaskState> state;
  bool closed = false;
};

// The codes of a wait test.
inline constexpr std::uint8_t kWaitPending = 255;
inline constexpr std::uint8_t kWaitAttemptsSpent = 2;
inline constexpr std::uint8_t kWaitCancelled = 4;
inline constexpr std::uint8_t kWaitDeadlinePassed = 7;

// Cancelled when the handle, the locked flag or the state word says closed (a handle without a
// state counts as closed); deadline passed when `now` is at or past it; else pending. Counts
// nothing.
std::uint8_t deadline_state(const PreviewWait& wait, const PreviewTaskHandle& handle,
                            MonotonicInstant now = monotonic_now());

}  // namespace marvek::session::link_preview
