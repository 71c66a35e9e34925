#pragma once

// A wake-up record shared between executors and threads: notify() stores one permit (a second
// notify before anyone takes it adds nothing) and wakes one waiter; a waiter takes the permit
// with try_acquire() and waits on ready() while there is none.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "base/sync/waiter.hpp"

namespace marvek::sync {

namespace detail {

class NotifyCore final : public Parkable {
 public:
  void notify() {
    WakeBatch wakes(waking_);
    std::lock_guard lock(mutex_);
    permit_ = true;
    wakes.add(waiters_.take_one());
  }
  bool try_acquire() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
  }
  bool park(std::uint8_t, Waiter& w) override {
    std::lock_guard lock(mutex_);
    if (permit_) return false;
    waiters_.push(w);
    return true;
  }
  bool unpark(std::uint8_t, Waiter& w) override {
    {
      WakeBatch wakes(waking_);
      std::lock_guard lock(mutex_);
      if (waiters_.remove(w)) return true;
      // A waiter woken for a permit it may not take (it was cancelled) passes the wake on.
      if (permit_) wakes.add(waiters_.take_one());
    }
    wait_for_wakes(waking_);
    return false;
  }

 private:
  std::atomic<int> waking_{0};
  std::mutex mutex_;
  bool permit_ = false;
  WaitList waiters_;
};

}  // namespace detail

// Copies share one record.
class Notify {
 public:
  Notify() : core_(std::make_shared<detail::NotifyCore>()) {}

  void notify() const { core_->notify(); }
  // Takes the permit when there is one.
  bool try_acquire() const { return core_->try_acquire(); }
  // There may be a permit.
  WaitPoint ready() const { return {core_, 0}; }

 private:
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace marvek::sync
