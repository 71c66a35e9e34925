#pragma once

// Waiting on the primitives of base/sync from any executor.
//
// A primitive (channel, oneshot, notify) exposes wait points: "an item may be received", "there
// may be room". An awaiter parks a Waiter on a wait point; the primitive wakes it, under the
// primitive's own lock, once the point may hold, and the awaiter then tries its operation again
// (and parks again when another party was faster). Each executor has one awaiter: the UI's in
// ui/async/wait.hpp, Asio's in base/runtime.hpp; plain threads use wait_blocking() here.
//
// The rules for a waiter: wake() runs under the primitive's lock, so it must only hand work on
// (post to an executor, notify a thread) and never call back into the primitive; and a parked
// waiter may be destroyed only after unpark() returned (whether or not it had been woken),
// because unpark() takes the lock and so waits for a wake() in progress to end.

#include <atomic>
#include <cstdint>
#include <memory>

namespace marvek::sync {

class Waiter {
 public:
  virtual void wake() noexcept = 0;

 protected:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() = default;

 private:
  friend class WaitList;
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  bool linked_ = false;
};

// An intrusive FIFO of parked waiters; the owner's lock guards it. Parking allocates nothing.
class WaitList {
 public:
  bool empty() const { return head_ == nullptr; }
  void push(Waiter& w) {
    w.prev_ = tail_;
    w.next_ = nullptr;
    w.linked_ = true;
    (tail_ != nullptr ? tail_->next_ : head_) = &w;
    tail_ = &w;
  }
  // Whether `w` was parked here.
  bool remove(Waiter& w) {
    if (!w.linked_) return false;
    (w.prev_ != nullptr ? w.prev_->next_ : head_) = w.next_;
    (w.next_ != nullptr ? w.next_->prev_ : tail_) = w.prev_;
    w.prev_ = w.next_ = nullptr;
    w.linked_ = false;
    return true;
  }
  void wake_one() {
    if (Waiter* w = head_) {
      remove(*w);
      w->wake();
    }
  }
  void wake_all() {
    while (!empty()) wake_one();
  }

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// What a wait point refers to: the primitive's shared state.
class Parkable {
 public:
  virtual ~Parkable() = default;
  // Parks `w` on point `which` unless the point already holds (then false, and `w` is not
  // parked).
  virtual bool park(std::uint8_t which, Waiter& w) = 0;
  // Takes `w` back; whether it was still parked (not yet woken).
  virtual bool unpark(std::uint8_t which, Waiter& w) = 0;
};

// A condition of a primitive that awaiters wait for. Holds the primitive's state alive.
struct WaitPoint {
  std::shared_ptr<Parkable> target;
  std::uint8_t which = 0;

  bool park(Waiter& w) const { return target->park(which, w); }
  bool unpark(Waiter& w) const { return target->unpark(which, w); }
};

// Blocks the calling thread until the point may hold.
inline void wait_blocking(const WaitPoint& point) {
  struct ThreadWaiter final : Waiter {
    std::atomic<bool> woken{false};
    void wake() noexcept override {
      woken.store(true, std::memory_order_release);
      woken.notify_one();
    }
  } waiter;
  if (!point.park(waiter)) return;
  waiter.woken.wait(false, std::memory_order_acquire);
  point.unpark(waiter);  // lets a wake() still inside notify_one finish first
}

}  // namespace marvek::sync
