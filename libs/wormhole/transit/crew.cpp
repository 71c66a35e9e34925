/*
 * Shares out a batch by counter: the caller in `run` and the helpers in `serve` take `next_` under
 * the mutex, run that step unlocked, then count it in `finished_`. Step pointer and counters
 * belong to one batch, so `run` calls must not overlap.
 */
#include "wormhole/transit/crew.hpp"

#include <system_error>

namespace marvek::wormhole::transit {

Crew::Crew(std::size_t helpers) {
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

Crew::~Crew() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (auto& t : helpers_) t.join();
}

void Crew::run(std::size_t count, const std::function<void(std::size_t)>& step) {
  if (helpers_.empty() || count < 2) {
    for (std::size_t i = 0; i < count; ++i) step(i);
    return;
  }
  std::unique_lock lock(mutex_);
  step_ = &step;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  work_.notify_all();
  while (next_ < count_) {
    const std::size_t i = next_++;
    lock.unlock();
    step(i);
    lock.lock();
    ++finished_;
  }
  // With no step left to take, helpers may still be inside theirs; returning now would destroy the
  // caller's function under them.
  done_.wait(lock, [&] { return finished_ == count_; });
  step_ = nullptr;
}

void Crew::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return closing_ || next_ < count_; });
    if (closing_) return;
    while (next_ < count_) {
      const std::size_t i = next_++;
      const auto* step = step_;
      lock.unlock();
      (*step)(i);
      lock.lock();
      if (++finished_ == count_) done_.notify_one();
    }
  }
}

}  // namespace marvek::wormhole::transit
