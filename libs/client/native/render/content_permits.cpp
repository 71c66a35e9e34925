/*
 * Counts free permits under a mutex and wakes waiting coroutines in a chain: a release or a close
 * stores one wake-up, and whoever takes it passes it on while permits remain or the pool is
 * closed.
 */
#include "client/native/render/content_permits.hpp"

#include "base/runtime.hpp"

namespace marvek::client::native {

namespace asio = boost::asio;

std::shared_ptr<ContentPermits> ContentPermits::create(std::size_t permits) {
  return std::shared_ptr<ContentPermits>(new ContentPermits(permits));
}

std::optional<ContentPermits::Permit> ContentPermits::try_acquire() {
  bool pass_on = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || free_ == 0) return std::nullopt;
    --free_;
    pass_on = free_ > 0;
  }
  if (pass_on) wake_.notify();
  return Permit(shared_from_this());
}

asio::awaitable<std::optional<ContentPermits::Permit>> ContentPermits::acquire() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        // Every waiter must hear of it.
        wake_.notify();
        co_return std::nullopt;
      }
    }
    // No lock is held across the wait, and a permit returned between this attempt and the wait
    // leaves its wake-up stored, so the loop comes round again.
    if (std::optional<Permit> permit = try_acquire()) co_return permit;
    co_await runtime::notified(wake_);
  }
}

void ContentPermits::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify();
}

std::size_t ContentPermits::available() const {
  std::lock_guard lock(mutex_);
  return free_;
}

void ContentPermits::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  wake_.notify();
}

}  // namespace marvek::client::native
