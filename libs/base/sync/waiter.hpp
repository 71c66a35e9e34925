#pragma once

// Waiting on the primitives of base/sync from any executor.
//
// A primitive (channel, oneshot, notify) exposes wait points: "an item may be received", "there
// may be room". An awaiter parks a Waiter on a wait point; the primitive wakes it, under the
// primitive's own lock, once the point may hold, and the awaiter then tries its operation again
// (and parks again when another party was faster). Each executor has one awaiter: the UI's in
// ui/async/wait.hpp, Asio's in base/runtime.hpp; plain threads use wait_blocking() here.
//
// The rules for a waiter: wake() must only hand work on (post to an executor, notify a thread)
// and never call back into the primitive; and a parked waiter may be destroyed only after
// unpark() returned (whether or not it had been woken). The primitive takes a waiter off its
// list under its lock and wakes it after letting the lock go (so the woken thread does not run
// into the lock), and unpark() waits for wakes in progress to end before it returns.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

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
  friend class WakeBatch;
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
  // Takes the oldest waiter off the list (nothing when empty).
  Waiter* take_one() {
    Waiter* w = head_;
    if (w != nullptr) remove(*w);
    return w;
  }
  // Takes every waiter off; they stay chained, oldest first, for a WakeBatch.
  Waiter* take_all() {
    Waiter* chain = head_;
    for (Waiter* w = head_; w != nullptr; w = w->next_) w->linked_ = false;
    head_ = tail_ = nullptr;
    return chain;
  }

 private:
  friend class WakeBatch;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// Waiters taken off a list under the primitive's lock, woken when the batch goes: declare it
// before the lock guard. `in_flight` counts batches still waking, for unpark_after_wakes.
class WakeBatch {
 public:
  explicit WakeBatch(std::atomic<int>& in_flight) : in_flight_(in_flight) {}
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;
  ~WakeBatch() {
    if (chain_ == nullptr) return;
    for (Waiter* w = chain_; w != nullptr;) {
      Waiter* next = w->next_;  // read first: a woken waiter may go at once
      w->wake();
      w = next;
    }
    in_flight_.fetch_sub(1, std::memory_order_release);
  }
  // Under the lock: one waiter from take_one, or a chain from take_all.
  void add(Waiter* waiters) {
    if (waiters == nullptr) return;
    if (chain_ == nullptr) {
      in_flight_.fetch_add(1, std::memory_order_relaxed);
      chain_ = waiters;
    } else {
      Waiter* last = chain_;
      while (last->next_ != nullptr) last = last->next_;
      last->next_ = waiters;
    }
  }

 private:
  std::atomic<int>& in_flight_;
  Waiter* chain_ = nullptr;
};

// After a waiter was found off its list under the lock: waits until no wake is in progress,
// so that the caller may destroy it.
inline void wait_for_wakes(const std::atomic<int>& in_flight) {
  while (in_flight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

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

// Blocks the calling thread until the point may hold. A woken waiter is already off the list,
// so it only waits for its own wake() to finish instead of taking the primitive's lock again.
inline void wait_blocking(Parkable& target, std::uint8_t which) {
  struct ThreadWaiter final : Waiter {
    // An int, so that waiting is a futex on this word and not on a shared proxy.
    enum : int { kParked, kWaking, kWoken };
    std::atomic<int> state{kParked};
    void wake() noexcept override {
      state.store(kWaking, std::memory_order_release);
      state.notify_one();
      state.store(kWoken, std::memory_order_release);  // the waiter may go from here on
    }
  } waiter;
  if (!target.park(which, waiter)) return;
  waiter.state.wait(ThreadWaiter::kParked, std::memory_order_acquire);
  while (waiter.state.load(std::memory_order_acquire) != ThreadWaiter::kWoken) {
    std::this_thread::yield();
  }
}

// The same on a wait point; a caller that owns the primitive can use the form above and spare
// the shared reference's two atomic updates on a line both threads write.
inline void wait_blocking(const WaitPoint& point) { wait_blocking(*point.target, point.which); }

}  // namespace marvek::sync
