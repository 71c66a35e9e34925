#pragma once

// A bounded multi-producer, single-consumer channel that no executor owns: UI tasks, Asio
// tasks and plain threads send and receive on the same channel through their own awaiters
// (see waiter.hpp).
//
//   auto [tx, rx] = sync::channel<Event>(64);
//   tx.try_send(e);              // Full or Closed hands the item back
//   rx.try_recv();               // never blocks: an item, Empty, or Closed
//
// An item counts once it is written: try_recv never waits for a sender that is still moving
// its item in (items arrive in the order their senders took their places, so such an item
// holds back only those placed after it, until it is written). When the last sender goes, the
// receiver still gets every buffered item, then Closed. When the receiver goes, buffered items are
// dropped and every send fails with Closed. The buffer is allocated once, so sending and receiving
// allocate nothing per item.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/sync/channel_error.hpp"
#include "base/sync/waiter.hpp"

namespace marvek::sync {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

// The items go through a ring of slots, each with a sequence word telling whose turn it is:
// 2*pos while it is free for the item at position pos, 2*pos + 1 once that item is written.
// Senders claim a position with a compare-and-swap and the receiver takes items without any
// lock, so a receiver that finds items never touches the waiters. The lock guards only the
// waiter lists and closing; each side counts its parked waiters, and a sender (receiver) looks
// at the other side's count after a fence that pairs with the one in park(), so that it takes
// the lock only when someone is parked, and a parked waiter never misses the item or room
// that came while it parked.
template <class T>
class ChannelCore final : public Parkable {
 public:
  enum Point : std::uint8_t { kReadable = 0, kWritable = 1 };

  explicit ChannelCore(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), ring_(new Slot[capacity_]) {
    for (std::size_t i = 0; i < capacity_; ++i)
      ring_[i].seq.store(2 * i, std::memory_order_relaxed);
  }

  Result<void, SendFailure<T>> try_send(T&& item) {
    if (!receiver_.load(std::memory_order_acquire)) {
      return fail(SendFailure<T>{ChannelError::closed(), std::move(item)});
    }
    std::size_t pos = enqueue_.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
      slot = &ring_[pos % capacity_];
      const std::size_t seq = slot->seq.load(std::memory_order_acquire);
      const auto turn = static_cast<std::ptrdiff_t>(seq - 2 * pos);
      if (turn == 0) {
        if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (turn < 0) {
        return fail(SendFailure<T>{ChannelError::full(), std::move(item)});
      } else {
        pos = enqueue_.load(std::memory_order_relaxed);
      }
    }
    if constexpr (std::is_nothrow_move_constructible_v<T>) {
      slot->value.emplace(std::move(item));
    } else {
      try {
        slot->value.emplace(std::move(item));
      } catch (...) {
        publish(pos, *slot);  // empty: the receiver passes over it, which frees the slot
        throw;
      }
    }
    publish(pos, *slot);
    return {};
  }

  Result<T, ChannelError> try_recv() {
    for (;;) {
      if (!ready()) {
        if (senders_.load(std::memory_order_acquire) != 0) return fail(ChannelError::empty());
        // The last sender's items were all written before it went.
        if (!ready()) return fail(ChannelError::closed());
      }
      std::optional<T> item = take_ready();
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (writers_parked_.load(std::memory_order_relaxed) != 0) {
        WakeBatch wakes(waking_);
        std::lock_guard lock(mutex_);
        wakes.add(take_one(writers_, writers_parked_));
      }
      if (item) return Result<T, ChannelError>(tl::in_place, std::move(*item));
    }
  }

  std::size_t size() const {
    const std::size_t taken = dequeue_.load(std::memory_order_acquire);
    const std::size_t claimed = enqueue_.load(std::memory_order_acquire);
    return claimed > taken ? claimed - taken : 0;
  }
  std::size_t capacity() const { return capacity_; }
  bool receiver_alive() const { return receiver_.load(std::memory_order_acquire); }

  void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }
  void drop_sender() {
    WakeBatch wakes(waking_);
    std::lock_guard lock(mutex_);
    if (senders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      wakes.add(readers_.take_all());
      readers_parked_.store(0, std::memory_order_relaxed);
    }
  }
  void drop_receiver() {
    {
      WakeBatch wakes(waking_);
      std::lock_guard lock(mutex_);
      receiver_.store(false, std::memory_order_relaxed);
      // Pairs with the fence of a sender's publish(): either it sees the receiver gone and
      // drops its item itself, or the drop below sees the item.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      wakes.add(writers_.take_all());
      writers_parked_.store(0, std::memory_order_relaxed);
    }
    drop_buffered();
  }

  bool park(std::uint8_t which, Waiter& w) override {
    std::lock_guard lock(mutex_);
    if (which == kReadable) {
      if (senders_.load(std::memory_order_relaxed) == 0) return false;
      readers_.push(w);
      readers_parked_.fetch_add(1, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (ready()) {
        readers_.remove(w);
        readers_parked_.fetch_sub(1, std::memory_order_relaxed);
        return false;
      }
    } else {
      if (!receiver_.load(std::memory_order_relaxed)) return false;
      writers_.push(w);
      writers_parked_.fetch_add(1, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (has_room() || !receiver_.load(std::memory_order_relaxed)) {
        writers_.remove(w);
        writers_parked_.fetch_sub(1, std::memory_order_relaxed);
        return false;
      }
    }
    return true;
  }
  // Plain threads: blocks until the point may hold. The other side often makes it hold within
  // a few microseconds, far sooner than a parked thread is woken, so it looks a little first.
  void block_until(Point which) {
    for (int i = 0; i < kSpins; ++i) {
      if (which == kReadable ? ready() || senders_.load(std::memory_order_relaxed) == 0
                             : has_room() || !receiver_.load(std::memory_order_relaxed)) {
        return;
      }
      cpu_relax();
    }
    wait_blocking(*this, which);
  }

  bool unpark(std::uint8_t which, Waiter& w) override {
    {
      WakeBatch wakes(waking_);
      std::lock_guard lock(mutex_);
      if (which == kReadable) {
        if (readers_.remove(w)) {
          readers_parked_.fetch_sub(1, std::memory_order_relaxed);
          return true;
        }
      } else {
        if (writers_.remove(w)) {
          writers_parked_.fetch_sub(1, std::memory_order_relaxed);
          return true;
        }
        // A sender woken for room it did not use (it was cancelled) passes the wake on.
        if (has_room()) wakes.add(take_one(writers_, writers_parked_));
      }
    }
    wait_for_wakes(waking_);
    return false;
  }

 private:
  static constexpr int kSpins = 128;
  static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  struct Slot {
    std::atomic<std::size_t> seq{0};
    std::optional<T> value;
  };

  // Receiver side (or, once the receiver is gone, whoever drops the buffer under the lock).
  bool ready() const {
    const std::size_t pos = dequeue_.load(std::memory_order_relaxed);
    return ring_[dequeue_slot_].seq.load(std::memory_order_acquire) == 2 * pos + 1;
  }
  // Empty where a sender's move threw.
  std::optional<T> take_ready() {
    const std::size_t pos = dequeue_.load(std::memory_order_relaxed);
    Slot& slot = ring_[dequeue_slot_];
    std::optional<T> item = std::move(slot.value);
    slot.value.reset();
    slot.seq.store(2 * (pos + capacity_), std::memory_order_release);
    if (++dequeue_slot_ == capacity_) dequeue_slot_ = 0;
    dequeue_.store(pos + 1, std::memory_order_release);
    return item;
  }
  bool has_room() const {
    const std::size_t pos = enqueue_.load(std::memory_order_relaxed);
    const std::size_t seq = ring_[pos % capacity_].seq.load(std::memory_order_acquire);
    return static_cast<std::ptrdiff_t>(seq - 2 * pos) >= 0;
  }
  // Makes the item at `pos` visible, then wakes a parked receiver, or drops the item when the
  // receiver went while it was moving in (like the buffered ones).
  void publish(std::size_t pos, Slot& slot) {
    slot.seq.store(2 * pos + 1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!receiver_.load(std::memory_order_relaxed)) {
      drop_buffered();
    } else if (readers_parked_.load(std::memory_order_relaxed) != 0) {
      WakeBatch wakes(waking_);
      std::lock_guard lock(mutex_);
      wakes.add(take_one(readers_, readers_parked_));
    }
  }
  static Waiter* take_one(WaitList& list, std::atomic<std::size_t>& parked) {
    Waiter* w = list.take_one();
    if (w != nullptr) parked.fetch_sub(1, std::memory_order_relaxed);
    return w;
  }
  // After the receiver went: every item written so far. A sender still moving its item in
  // drops it (and any written after it) itself, once written.
  void drop_buffered() {
    std::vector<T> dropped;  // destroyed outside the lock: an item may hold a sender of this
    dropped.reserve(size());
    std::lock_guard lock(mutex_);
    while (ready()) {
      if (auto item = take_ready()) dropped.push_back(std::move(*item));
    }
  }

  const std::size_t capacity_;
  std::unique_ptr<Slot[]> ring_;
  alignas(64) std::atomic<std::size_t> enqueue_{0};
  alignas(64) std::atomic<std::size_t> dequeue_{0};
  std::size_t dequeue_slot_ = 0;  // dequeue_ % capacity_, kept by the same side
  alignas(64) mutable std::mutex mutex_;
  std::atomic<std::size_t> senders_{1};
  std::atomic<bool> receiver_{true};
  std::atomic<std::size_t> readers_parked_{0};
  std::atomic<std::size_t> writers_parked_{0};
  WaitList readers_;
  WaitList writers_;
  std::atomic<int> waking_{0};
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : core_(o.core_) {
    if (core_) core_->add_sender();
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // Full (the item back) when the buffer is full, Closed (the item back) when the receiver is
  // gone or this sender was reset.
  Result<void, SendFailure<T>> try_send(T item) {
    if (!core_) return fail(SendFailure<T>{ChannelError::closed(), std::move(item)});
    return core_->try_send(std::move(item));
  }
  // There may be room, or the receiver is gone.
  WaitPoint writable() const { return {core_, detail::ChannelCore<T>::kWritable}; }
  // Plain threads: blocks until there may be room, without copying the shared reference.
  void block_until_writable() const {
    if (core_) core_->block_until(detail::ChannelCore<T>::kWritable);
  }
  bool is_closed() const { return !core_ || !core_->receiver_alive(); }
  std::size_t capacity() const { return core_ ? core_->capacity() : 0; }
  // Drops this sender now; the channel closes when it was the last.
  void reset() {
    if (core_) std::exchange(core_, {})->drop_sender();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Never blocks: the oldest item, Empty, or Closed once every sender is gone and the buffer
  // is drained.
  Result<T, ChannelError> try_recv() {
    if (!core_) return fail(ChannelError::closed());
    return core_->try_recv();
  }
  // There may be an item, or every sender is gone.
  WaitPoint readable() const { return {core_, detail::ChannelCore<T>::kReadable}; }
  // Plain threads: blocks until there may be an item, without copying the shared reference.
  void block_until_readable() const {
    if (core_) core_->block_until(detail::ChannelCore<T>::kReadable);
  }
  std::size_t size() const { return core_ ? core_->size() : 0; }
  void reset() {
    if (core_) std::exchange(core_, {})->drop_receiver();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A channel holding at most `capacity` items (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

// Plain threads: block until the item is sent (Closed hands it back) or received (Closed).
template <class T>
Result<void, SendFailure<T>> send_blocking(Sender<T>& tx, T item) {
  for (;;) {
    auto r = tx.try_send(std::move(item));
    if (r || r.error().error.kind() == ChannelError::Kind::Closed) return r;
    item = std::move(r.error().item);
    tx.block_until_writable();
  }
}

template <class T>
Result<T, ChannelError> recv_blocking(Receiver<T>& rx) {
  for (;;) {
    auto r = rx.try_recv();
    if (r || r.error().kind() == ChannelError::Kind::Closed) return r;
    rx.block_until_readable();
  }
}

}  // namespace marvek::sync
