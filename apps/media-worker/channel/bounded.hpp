#pragma once

// A bounded first-in-first-out channel between plain threads: many senders, one receiver, a
// fixed ring of slots allocated once. Dropping the last sender ends the stream after what is
// queued; dropping the receiver makes every later send fail.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace marvek::media_worker::channel {

enum class TrySend : std::uint8_t { Sent, Full, Closed };

namespace detail {
template <class T>
struct State {
  explicit State(std::size_t capacity) : slots(capacity) {}
  std::mutex mutex;
  std::condition_variable readable;  // a message, or the last sender gone
  std::condition_variable writable;  // a free slot, or the receiver gone
  std::vector<std::optional<T>> slots;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t senders = 1;
  std::size_t blocked = 0;  // senders waiting for a free slot
  bool receiver = true;

  void push(T&& value) {
    slots[(head + count) % slots.size()].emplace(std::move(value));
    ++count;
  }
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity);

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->readable.notify_all();
  }

  // Queues the value without waiting.
  TrySend try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver) return TrySend::Closed;
    if (state_->count == state_->slots.size()) return TrySend::Full;
    state_->push(std::move(value));
    state_->readable.notify_one();
    return TrySend::Sent;
  }

  // Queues the value, waiting while the channel is full; false once the receiver is gone.
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    ++state_->blocked;
    state_->writable.wait(
        lock, [&] { return !state_->receiver || state_->count < state_->slots.size(); });
    --state_->blocked;
    if (!state_->receiver) return false;
    state_->push(std::move(value));
    state_->readable.notify_one();
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver = false;
    state_->writable.notify_all();
  }

  // The next message; nothing once the channel is empty and every sender is gone.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return state_->count > 0 || state_->senders == 0; });
    return take();
  }

  struct Timed {
    std::optional<T> message;
    bool closed = false;  // empty and every sender gone
  };
  // As receive, waiting at most `limit`.
  template <class Rep, class Period>
  Timed receive_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, limit,
                              [&] { return state_->count > 0 || state_->senders == 0; });
    Timed out;
    out.message = take();
    out.closed = !out.message && state_->senders == 0;
    return out;
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }
  // How many senders are waiting for a free slot.
  std::size_t blocked_senders() const {
    std::lock_guard lock(state_->mutex);
    return state_->blocked;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::optional<T> take() {
    std::optional<T> value;
    if (state_->count == 0) return value;
    std::optional<T>& slot = state_->slots[state_->head];
    value.emplace(std::move(*slot));
    slot.reset();
    state_->head = (state_->head + 1) % state_->slots.size();
    --state_->count;
    state_->writable.notify_one();
    return value;
  }

  std::shared_ptr<detail::State<T>> state_;
};

// A channel with room for `capacity` (at least 1) messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace marvek::media_worker::channel
