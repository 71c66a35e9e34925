#pragma once

// A shared slot: one current value that writers on any thread replace and readers on the
// runtime's tasks copy or wait on. Writers never wait for readers, and a reader never sees a
// queue of old values, only the latest one: each reader remembers the version it last saw.
//
// Built on a timer per waiting reader rather than on a concurrent channel: a write only posts a
// wake-up to the reader's strand, so a reader whose wait is cancelled (the loser of a race)
// loses nothing and can wait again.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace marvek::client::native {

namespace detail {

// One waiting reader; its timer is touched only on the reader's strand.
struct SlotWaiter {
  boost::asio::any_io_executor executor;
  std::optional<boost::asio::steady_timer> timer;
};

template <class T>
struct SlotCore {
  explicit SlotCore(T initial) : value(std::move(initial)) {}

  // Wakes every registered waiter on its own strand.
  void wake() {
    std::vector<std::shared_ptr<SlotWaiter>> ring;
    {
      std::lock_guard lock(waiters_mutex);
      ring = waiters;
    }
    for (auto& waiter : ring) {
      boost::asio::post(waiter->executor, [waiter] {
        if (waiter->timer) waiter->timer->cancel();
      });
    }
  }

  mutable std::shared_mutex value_lock;
  T value;
  std::atomic<std::uint64_t> version{0};
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> readers{0};
  std::mutex waiters_mutex;
  std::vector<std::shared_ptr<SlotWaiter>> waiters;
};

}  // namespace detail

template <class T>
class SlotReader;

// The writing side; it owns the slot. Dropping it closes the slot: waiting readers wake and
// learn that no further value will come.
template <class T>
class SharedSlot {
 public:
  // `step`: how far each write raises the version.
  explicit SharedSlot(T initial, std::uint64_t step = 1)
      : core_(std::make_shared<detail::SlotCore<T>>(std::move(initial))), step_(step) {}
  SharedSlot(SharedSlot&&) noexcept = default;
  SharedSlot& operator=(SharedSlot&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
      step_ = other.step_;
    }
    return *this;
  }
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;
  ~SharedSlot() { close(); }

  // Replaces the value and always counts as a change; the old value is dropped after the lock.
  void publish(T value) {
    {
      std::unique_lock lock(core_->value_lock);
      std::swap(core_->value, value);
      core_->version.fetch_add(step_);
    }
    core_->wake();
  }

  // Replaces the value only when it differs. True when it changed.
  bool set(T value) {
    return update([&](T& current) {
      if (current == value) return false;
      current = std::move(value);
      return true;
    });
  }

  // Runs `change(value)` under the write lock; the version advances and readers wake only when
  // it returns true.
  template <class F>
  bool update(F&& change) {
    bool changed = false;
    {
      std::unique_lock lock(core_->value_lock);
      changed = change(core_->value);
      if (changed) core_->version.fetch_add(step_);
    }
    if (changed) core_->wake();
    return changed;
  }

  // A copy of the value, read under the read lock.
  T get() const {
    std::shared_lock lock(core_->value_lock);
    return core_->value;
  }

  SlotReader<T> subscribe() const { return SlotReader<T>(core_); }

  std::uint64_t version() const noexcept { return core_->version.load(); }
  std::size_t reader_count() const noexcept { return core_ ? core_->readers.load() : 0; }

 private:
  void close() {
    if (!core_) return;
    core_->closed.store(true);
    core_->wake();
    core_.reset();
  }

  std::shared_ptr<detail::SlotCore<T>> core_;
  std::uint64_t step_ = 1;
};

// A subscription. It starts with the value current at subscription counted as seen. A reader
// waits from one strand (every runtime task runs on one).
template <class T>
class SlotReader {
 public:
  SlotReader(SlotReader&& other) noexcept
      : core_(std::move(other.core_)), seen_(other.seen_), waiter_(std::move(other.waiter_)) {}
  SlotReader& operator=(SlotReader&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
      seen_ = other.seen_;
      waiter_ = std::move(other.waiter_);
    }
    return *this;
  }
  SlotReader(const SlotReader& other) = delete;
  SlotReader& operator=(const SlotReader&) = delete;
  ~SlotReader() { release(); }

  // Whether a write happened since this reader last read (or subscribed).
  bool has_changed() const noexcept { return core_->version.load() != seen_; }
  bool closed() const noexcept { return core_->closed.load(); }

  // A copy of the latest value; it then counts as seen.
  T get() {
    std::shared_lock lock(core_->value_lock);
    seen_ = core_->version.load();
    return core_->value;
  }

  // `f(value)` under the read lock, for readers that copy only part of it; counts as seen.
  template <class F>
  decltype(auto) read(F&& f) {
    std::shared_lock lock(core_->value_lock);
    seen_ = core_->version.load();
    return f(static_cast<const T&>(core_->value));
  }

  // `f(value)` under the read lock, leaving what counts as seen as it was: for lookups made
  // between a reader's change handling, which must not take a change from it.
  template <class F>
  decltype(auto) peek(F&& f) const {
    std::shared_lock lock(core_->value_lock);
    return f(static_cast<const T&>(core_->value));
  }

  void mark_seen() noexcept { seen_ = core_->version.load(); }

  // Waits until the value changed since it was last seen: true then, false once the slot is
  // closed with nothing new. A cancelled wait throws operation_aborted like any Asio wait.
  boost::asio::awaitable<bool> changed() {
    namespace asio = boost::asio;
    for (;;) {
      if (has_changed()) co_return true;
      if (closed()) co_return false;
      if (!waiter_) waiter_ = std::make_shared<detail::SlotWaiter>();
      if (!waiter_->timer) {
        waiter_->executor = co_await asio::this_coro::executor;
        waiter_->timer.emplace(waiter_->executor, asio::steady_timer::time_point::max());
      }
      register_waiter();
      // A write between the first check and the registration has already passed its wake-up.
      if (has_changed() || closed()) {
        unregister_waiter();
        continue;
      }
      waiter_->timer->expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await waiter_->timer->async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;  // woken by a write or by our caller's cancellation: the state tells
      unregister_waiter();
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
      }
    }
  }

 private:
  friend class SharedSlot<T>;
  explicit SlotReader(std::shared_ptr<detail::SlotCore<T>> core) : core_(std::move(core)) {
    core_->readers.fetch_add(1);
    seen_ = core_->version.load();
  }

  void register_waiter() {
    std::lock_guard lock(core_->waiters_mutex);
    core_->waiters.push_back(waiter_);
  }
  void unregister_waiter() {
    std::lock_guard lock(core_->waiters_mutex);
    std::erase(core_->waiters, waiter_);
  }
  void release() {
    if (!core_) return;
    // A frame destroyed while it waited (its io_context went first) never unregistered.
    if (waiter_) unregister_waiter();
    core_->readers.fetch_sub(1);
    core_.reset();
  }

  std::shared_ptr<detail::SlotCore<T>> core_;
  std::uint64_t seen_ = 0;
  std::shared_ptr<detail::SlotWaiter> waiter_;
};

}  // namespace marvek::client::native
