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
// its item in. When the last sender goes, the receiver still gets every buffered item, then
// Closed. When the receiver goes, buffered items are dropped and every send fails with Closed.
// The buffer is allocated once, so sending and receiving allocate nothing per item.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

template <class T>
class ChannelCore final : public Parkable {
 public:
  enum Point : std::uint8_t { kReadable = 0, kWritable = 1 };

  explicit ChannelCore(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), ring_(new std::optional<T>[capacity_]) {}

  Result<void, SendFailure<T>> try_send(T&& item) {
    WakeBatch wakes(waking_);
    std::lock_guard lock(mutex_);
    if (!receiver_) return fail(SendFailure<T>{ChannelError::closed(), std::move(item)});
    if (count_ == capacity_) return fail(SendFailure<T>{ChannelError::full(), std::move(item)});
    std::size_t slot = head_ + count_;
    if (slot >= capacity_) slot -= capacity_;
    ring_[slot].emplace(std::move(item));
    ++count_;
    wakes.add(readers_.take_one());
    return {};
  }

  Result<T, ChannelError> try_recv() {
    WakeBatch wakes(waking_);
    std::lock_guard lock(mutex_);
    if (count_ == 0) return fail(senders_ == 0 ? ChannelError::closed() : ChannelError::empty());
    Result<T, ChannelError> out(tl::in_place, std::move(*ring_[head_]));
    ring_[head_].reset();
    if (++head_ == capacity_) head_ = 0;
    --count_;
    wakes.add(writers_.take_one());
    return out;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::size_t capacity() const { return capacity_; }
  bool receiver_alive() const {
    std::lock_guard lock(mutex_);
    return receiver_;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    WakeBatch wakes(waking_);
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) wakes.add(readers_.take_all());
  }
  void drop_receiver() {
    std::vector<T> dropped;  // destroyed outside the lock: an item may hold a sender of this
    WakeBatch wakes(waking_);
    {
      std::lock_guard lock(mutex_);
      receiver_ = false;
      dropped.reserve(count_);
      for (; count_ > 0; --count_) {
        dropped.push_back(std::move(*ring_[head_]));
        ring_[head_].reset();
        if (++head_ == capacity_) head_ = 0;
      }
      wakes.add(writers_.take_all());
    }
  }

  bool park(std::uint8_t which, Waiter& w) override {
    std::lock_guard lock(mutex_);
    if (which == kReadable) {
      if (count_ > 0 || senders_ == 0) return false;
      readers_.push(w);
    } else {
      if (count_ < capacity_ || !receiver_) return false;
      writers_.push(w);
    }
    return true;
  }
  bool unpark(std::uint8_t which, Waiter& w) override {
    {
      WakeBatch wakes(waking_);
      std::lock_guard lock(mutex_);
      if (which == kReadable) {
        if (readers_.remove(w)) return true;
      } else {
        if (writers_.remove(w)) return true;
        // A sender woken for room it did not use (it was cancelled) passes the wake on.
        if (count_ < capacity_) wakes.add(writers_.take_one());
      }
    }
    wait_for_wakes(waking_);
    return false;
  }

 private:
  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::unique_ptr<std::optional<T>[]> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t senders_ = 1;
  bool receiver_ = true;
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
    if (core_) wait_blocking(*core_, detail::ChannelCore<T>::kWritable);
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
    if (core_) wait_blocking(*core_, detail::ChannelCore<T>::kReadable);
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
