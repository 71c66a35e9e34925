#pragma once

// One value from one sender to one receiver, across executors and threads (see waiter.hpp).
// try_recv gives the value, Empty while the sender may still send, and Closed once the sender
// went without sending; send fails (handing the value back) when the receiver is gone.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "base/sync/channel_error.hpp"
#include "base/sync/waiter.hpp"

namespace marvek::sync {

namespace detail {

template <class T>
class OneshotCore final : public Parkable {
 public:
  Result<void, SendFailure<T>> send(T&& value) {
    WakeBatch wakes(waking_);
    std::lock_guard lock(mutex_);
    sender_ = false;
    if (!receiver_) return fail(SendFailure<T>{ChannelError::closed(), std::move(value)});
    value_.emplace(std::move(value));
    wakes.add(waiters_.take_all());
    return {};
  }
  void drop_sender() {
    WakeBatch wakes(waking_);
    std::lock_guard lock(mutex_);
    if (!sender_) return;
    sender_ = false;
    wakes.add(waiters_.take_all());
  }
  void drop_receiver() {
    std::optional<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    receiver_ = false;
    dropped.swap(value_);
  }
  Result<T, ChannelError> try_recv() {
    std::lock_guard lock(mutex_);
    if (value_) {
      Result<T, ChannelError> out(tl::in_place, std::move(*value_));
      value_.reset();
      return out;
    }
    return fail(sender_ ? ChannelError::empty() : ChannelError::closed());
  }
  bool receiver_alive() const {
    std::lock_guard lock(mutex_);
    return receiver_;
  }
  bool park(std::uint8_t, Waiter& w) override {
    std::lock_guard lock(mutex_);
    if (value_ || !sender_) return false;
    waiters_.push(w);
    return true;
  }
  bool unpark(std::uint8_t, Waiter& w) override {
    {
      std::lock_guard lock(mutex_);
      if (waiters_.remove(w)) return true;
    }
    wait_for_wakes(waking_);
    return false;
  }

 private:
  std::atomic<int> waking_{0};
  mutable std::mutex mutex_;
  std::optional<T> value_;
  bool sender_ = true;
  bool receiver_ = true;
  WaitList waiters_;
};

}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~OneshotSender() { reset(); }

  // Closed (the value back) when the receiver is gone, or this sender was used up.
  Result<void, SendFailure<T>> send(T value) && {
    if (!core_) return fail(SendFailure<T>{ChannelError::closed(), std::move(value)});
    return std::exchange(core_, {})->send(std::move(value));
  }
  bool is_closed() const { return !core_ || !core_->receiver_alive(); }
  void reset() {
    if (core_) std::exchange(core_, {})->drop_sender();
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~OneshotReceiver() { reset(); }

  Result<T, ChannelError> try_recv() {
    if (!core_) return fail(ChannelError::closed());
    return core_->try_recv();
  }
  // The value is there, or the sender is gone.
  WaitPoint ready() const { return {core_, 0}; }
  void reset() {
    if (core_) std::exchange(core_, {})->drop_receiver();
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace marvek::sync
