#pragma once

// A bounded channel between the tasks of one connection (frame reader to loop, connection to
// driver). Dropping the last sender ends the stream after the items already queued; dropping the
// receiver makes every send fail, which is how a task learns that nobody listens any more.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "base/shutdown_flag.hpp"

namespace marvek::session::connection {

namespace detail {
template <class T>
struct ChannelCore {
  // An empty optional is the end of the stream, queued behind the last item.
  using Inner = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                   std::optional<T>)>;
  ChannelCore(const boost::asio::any_io_executor& executor, std::size_t capacity)
      : channel(executor, capacity), context_down(runtime::shutdown_flag(executor)) {}
  // Once the context is being torn down, no send may touch the channel (see ShutdownMark).
  bool sendable() const { return !context_down->load(std::memory_order_acquire); }
  Inner channel;
  std::atomic<std::size_t> senders{1};
  std::shared_ptr<std::atomic<bool>> context_down;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) core_->senders.fetch_add(1);
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      core_ = other.core_;
      if (core_) core_->senders.fetch_add(1);
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room. False when the receiver is gone; the item is then dropped.
  // Not a coroutine itself: GCC 12 can relocate a by-value coroutine parameter bitwise, which
  // breaks types that point into themselves (short strings), so the item travels boxed.
  boost::asio::awaitable<bool> send(T item) {
    return send_boxed(std::make_unique<std::optional<T>>(std::move(item)));
  }
  // Never waits: false when the channel is full or the receiver is gone.
  bool try_send(T item) {
    std::optional<T> boxed(std::move(item));
    return core_->sendable() &&
           core_->channel.try_send(boost::system::error_code{}, std::move(boxed));
  }
  bool receiver_alive() const { return core_ && core_->channel.is_open(); }

 private:
  boost::asio::awaitable<bool> send_boxed(std::unique_ptr<std::optional<T>> payload) {
    auto [ec] =
        co_await core_->channel.async_send(boost::system::error_code{}, std::move(*payload),
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
  }
  void release() {
    if (!core_) return;
    if (core_->senders.fetch_sub(1) == 1 && core_->sendable()) {
      // Queued behind what is buffered; holds the core until it is taken or the channel closes.
      auto core = core_;
      core->channel.async_send(boost::system::error_code{}, std::optional<T>(),
                               [core](boost::system::error_code) {});
    }
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core)
      : core_(std::move(core)), pending_(std::make_shared<Pending>()) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
      pending_ = std::move(other.pending_);
      ended_ = other.ended_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, or none once every sender is gone and the queue is empty (or when this receive
  // was cancelled: the stream stays open and nothing is lost).
  //
  // The channel's own receive is never cancelled: Boost 1.81's per-operation cancellation of a
  // channel receive leaves a buffered channel marked full (try_send then fails with room to
  // spare, and a later send can meet a null receive operation). So one fetch per receiver takes
  // the next item into a slot and rings a timer; a receive that is cancelled only stops waiting
  // on the timer, and the item waits in the slot for the next receive or try_receive. A receiver
  // is used from one executor, on which the fetch also runs.
  boost::asio::awaitable<std::optional<T>> receive() {
    if (ended_ || !core_) co_return std::nullopt;
    if (pending_->ready) co_return take_ready();
    std::shared_ptr<Pending> pending = pending_;
    if (!pending->bell) {
      pending->bell.emplace(co_await boost::asio::this_coro::executor,
                            boost::asio::steady_timer::time_point::max());
    }
    if (!pending->in_flight) {
      pending->in_flight = true;
      boost::asio::co_spawn(co_await boost::asio::this_coro::executor, fetch(core_, pending),
                            boost::asio::detached);
    }
    if (!pending->ready) {
      pending->bell->expires_at(boost::asio::steady_timer::time_point::max());
      auto [ec] =
          co_await pending->bell->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)ec;  // rung by the fetch or cancelled by our caller: the slot tells
    }
    // A cancelled caller would drop what it was handed: leave the item for the next receive.
    const boost::asio::cancellation_state state =
        co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none || !pending->ready) {
      co_return std::nullopt;
    }
    co_return take_ready();
  }
  // Without waiting: the next item if one is queued.
  std::optional<T> try_receive() {
    std::optional<T> out;
    if (ended_ || !core_) return out;
    if (pending_->ready) return take_ready();
    // While a fetch waits the channel's buffer is empty: the next item goes to the fetch.
    if (pending_->in_flight) return out;
    core_->channel.try_receive([&](boost::system::error_code ec, std::optional<T> item) {
      if (ec || !item) {
        ended_ = true;
      } else {
        out = std::move(item);
      }
    });
    return out;
  }

  // Drops the receiving side now: pending and later sends fail.
  void close() {
    if (core_) {
      // Waiting senders are completed with an error first (close alone leaves them waiting), then
      // every later send fails at once.
      core_->channel.cancel();
      core_->channel.close();
    }
    core_.reset();
  }

 private:
  struct Pending {
    // A fetched item; an empty inner optional is the end of the stream.
    std::optional<std::optional<T>> ready;
    bool in_flight = false;
    std::optional<boost::asio::steady_timer> bell;
  };

  static boost::asio::awaitable<void> fetch(std::shared_ptr<detail::ChannelCore<T>> core,
                                            std::shared_ptr<Pending> pending) {
    auto [ec, item] =
        co_await core->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    pending->in_flight = false;
    if (ec) {
      pending->ready.emplace(std::nullopt);  // closed: nothing more will come
    } else {
      pending->ready.emplace(std::move(item));
    }
    if (pending->bell) pending->bell->cancel();
  }

  std::optional<T> take_ready() {
    std::optional<T> item = std::move(*pending_->ready);
    pending_->ready.reset();
    if (!item) ended_ = true;
    return item;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
  std::shared_ptr<Pending> pending_;
  bool ended_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(const boost::asio::any_io_executor& executor,
                                               std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(executor, capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace marvek::session::connection
