#pragma once

// A bounded wait-free ring between exactly one producer thread and one consumer thread, for the
// audio callbacks: the slots are allocated once at creation, a push into a full ring fails and
// overwrites nothing, and neither end ever locks or allocates.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace marvek::media_worker::reference {

namespace detail {
template <class T>
struct RingState {
  explicit RingState(std::size_t size) : capacity(size), slots(std::make_unique<T[]>(size)) {}
  const std::size_t capacity;
  std::unique_ptr<T[]> slots;
  // Counts of values ever written and ever read; the slot of count n is n % capacity.
  alignas(64) std::atomic<std::uint64_t> written{0};
  alignas(64) std::atomic<std::uint64_t> read{0};
};
}  // namespace detail

template <class T>
class RingProducer {
 public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<detail::RingState<T>> state) : state_(std::move(state)) {}
  // One producer per ring: the end keeps its own write count and a cached read count.
  RingProducer(const RingProducer&) = delete;
  RingProducer& operator=(const RingProducer&) = delete;
  RingProducer(RingProducer&&) noexcept = default;
  RingProducer& operator=(RingProducer&&) noexcept = default;

  std::size_t capacity() const noexcept { return state_->capacity; }
  // Free slots as of the consumer's position now.
  std::size_t free_slots() noexcept {
    read_ = state_->read.load(std::memory_order_acquire);
    return cached_free();
  }
  // Whether `count` values fit now; the consumer's position is re-read only when the cached one
  // says they do not.
  bool has_room(std::size_t count) noexcept {
    return cached_free() >= count || free_slots() >= count;
  }
  // Whether every consumer end has been dropped.
  bool reader_gone() const noexcept { return state_.use_count() == 1; }
  bool push(const T& value) noexcept {
    // The consumer only ever frees slots, so a stale read count errs on the full side.
    if (cached_free() == 0 && free_slots() == 0) return false;
    state_->slots[slot_] = value;
    if (++slot_ == state_->capacity) slot_ = 0;
    state_->written.store(++written_, std::memory_order_release);
    return true;
  }

 private:
  std::size_t cached_free() const noexcept {
    return state_->capacity - static_cast<std::size_t>(written_ - read_);
  }

  std::shared_ptr<detail::RingState<T>> state_;
  std::uint64_t written_ = 0;
  std::uint64_t read_ = 0;
  std::size_t slot_ = 0;
};

template <class T>
class RingConsumer {
 public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<detail::RingState<T>> state) : state_(std::move(state)) {}
  // Whether this end belongs to a ring at all (a default-made end does not).
  bool valid() const noexcept { return state_ != nullptr; }
  std::size_t capacity() const noexcept { return state_->capacity; }

  std::size_t available() const noexcept {
    const auto written = state_->written.load(std::memory_order_acquire);
    const auto read = state_->read.load(std::memory_order_relaxed);
    return static_cast<std::size_t>(written - read);
  }
  std::optional<T> pop() noexcept {
    T value;
    if (pop_into(std::span<T>(&value, 1)) == 0) return std::nullopt;
    return value;
  }
  // The oldest waiting value, left in the ring.
  std::optional<T> peek() const noexcept {
    const auto written = state_->written.load(std::memory_order_acquire);
    const auto read = state_->read.load(std::memory_order_relaxed);
    if (written == read) return std::nullopt;
    return state_->slots[static_cast<std::size_t>(read % state_->capacity)];
  }
  // Drops up to `count` waiting values; returns how many.
  std::size_t discard(std::size_t count) noexcept {
    const auto written = state_->written.load(std::memory_order_acquire);
    const auto read = state_->read.load(std::memory_order_relaxed);
    const std::size_t dropped = std::min<std::size_t>(count, written - read);
    state_->read.store(read + dropped, std::memory_order_release);
    return dropped;
  }
  // Copies up to out.size() waiting values into `out`, leaving them in the ring; returns how many.
  std::size_t peek_into(std::span<T> out) const noexcept {
    const auto written = state_->written.load(std::memory_order_acquire);
    const auto read = state_->read.load(std::memory_order_relaxed);
    const std::size_t count = std::min<std::size_t>(out.size(), written - read);
    const std::size_t first = static_cast<std::size_t>(read % state_->capacity);
    const std::size_t head = std::min(count, state_->capacity - first);
    std::copy_n(state_->slots.get() + first, head, out.data());
    std::copy_n(state_->slots.get(), count - head, out.data() + head);
    return count;
  }
  // Moves up to out.size() values into `out`; returns how many.
  std::size_t pop_into(std::span<T> out) noexcept {
    const auto written = state_->written.load(std::memory_order_acquire);
    const auto read = state_->read.load(std::memory_order_relaxed);
    const std::size_t count = std::min<std::size_t>(out.size(), written - read);
    const std::size_t first = static_cast<std::size_t>(read % state_->capacity);
    const std::size_t head = std::min(count, state_->capacity - first);
    std::copy_n(state_->slots.get() + first, head, out.data());
    std::copy_n(state_->slots.get(), count - head, out.data() + head);
    state_->read.store(read + count, std::memory_order_release);
    return count;
  }

 private:
  std::shared_ptr<detail::RingState<T>> state_;
};

// `capacity` must be at least 1.
template <class T>
std::pair<RingProducer<T>, RingConsumer<T>> spsc_ring(std::size_t capacity) {
  auto state = std::make_shared<detail::RingState<T>>(capacity);
  return {RingProducer<T>(state), RingConsumer<T>(state)};
}

}  // namespace marvek::media_worker::reference
