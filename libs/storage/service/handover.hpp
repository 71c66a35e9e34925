#pragma once

// A bounded blocking hand-over between one sending thread and one receiving thread. Either side
// closes it by dropping its end: a blocked sender then gives up, and the receiver sees the end
// once the items already sent are taken.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace marvek::storage::service {

template <class T>
class Handover {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    std::size_t capacity;
    bool sender_gone = false;
    bool receiver_gone = false;
    explicit State(std::size_t c) : capacity(c) {}
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->changed.notify_all();
    }
    // Waits for room; false (the item dropped) once the receiver is gone.
    bool send(T item) {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(
          lock, [&] { return state_->receiver_gone || state_->items.size() < state_->capacity; });
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
      lock.unlock();
      state_->changed.notify_all();
      return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->items.clear();
      }
      state_->changed.notify_all();
    }

    enum class Poll { Item, Empty, Closed };
    // Takes an item if one is there, without waiting.
    Poll try_receive(std::optional<T>& out) {
      std::unique_lock lock(state_->mutex);
      if (state_->items.empty()) return state_->sender_gone ? Poll::Closed : Poll::Empty;
      out.emplace(take(lock));
      return Poll::Item;
    }
    // Waits for an item; nullopt once the sender is gone and nothing is left.
    std::optional<T> receive() {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return !state_->items.empty() || state_->sender_gone; });
      if (state_->items.empty()) return std::nullopt;
      return take(lock);
    }

   private:
    T take(std::unique_lock<std::mutex>& lock) {
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      lock.unlock();
      state_->changed.notify_all();
      return item;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace marvek::storage::service
