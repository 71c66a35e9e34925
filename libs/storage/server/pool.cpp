/*
 * Lends out database connections, at most max_connections at a time, and serves waiting callers in
 * order of arrival. acquire queues a ticket, then reuses an idle connection or opens a new one;
 * destroying the Lease gives it back. The mutex guards the idle list, the queue and open_count_,
 * which covers idle and leased connections as well as those still being opened.
 */
#include "storage/server/pool.hpp"

#include <algorithm>

#include "base/clock.hpp"

namespace marvek::storage::server {

ConnectionPool::ConnectionPool(PoolSettings settings, Open open, Check check, Now now)
    : settings_(settings), open_(std::move(open)), check_(std::move(check)), now_(std::move(now)) {}

ConnectionPool::Lease::~Lease() {
  // A null pool_ marks a lease with nothing to return.
  if (pool_ != nullptr) pool_->give_back(std::move(entry_));
}

std::size_t ConnectionPool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_count_;
}

bool ConnectionPool::too_old(const Entry& entry, Clock::time_point now) const {
  return settings_.max_lifetime && now - entry.opened >= *settings_.max_lifetime;
}

void ConnectionPool::drop_expired(Clock::time_point now) {
  const auto expired = [&](const Entry& e) {
    return (settings_.idle_timeout && now - e.idle_since >= *settings_.idle_timeout) ||
           too_old(e, now);
  };
  const auto before = idle_.size();
  std::erase_if(idle_, expired);
  // Only idle entries are erased here; leased ones stay counted.
  open_count_ -= before - idle_.size();
}

void ConnectionPool::give_back(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    entry.idle_since = now_();
    if (too_old(entry, entry.idle_since)) {
      // The entry is closed as the function's parameter goes away, after the mutex is released.
      --open_count_;
    } else {
      idle_.push_back(std::move(entry));
    }
  }
  changed_.notify_all();
}

Result<ConnectionPool::Lease, StorageError> ConnectionPool::acquire() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  const auto deadline = marvek::clock::steady_now() + settings_.acquire_timeout;
  const auto ready = [&] {
    // Only the oldest ticket may proceed, so a newcomer can't overtake a waiter.
    if (waiters_.front() != ticket) return false;
    drop_expired(now_());
    return !idle_.empty() || open_count_ < settings_.max_connections;
  };
  if (!changed_.wait_until(lock, deadline, ready)) {
    // The ticket must go, or it would reach the front and block everyone behind it; the next
    // waiter is then woken.
    std::erase(waiters_, ticket);
    lock.unlock();
    changed_.notify_all();
    return fail(StorageError::sql(
        sql::SqlError::connection("timed out waiting for a free database connection")));
  }
  waiters_.pop_front();
  std::optional<Entry> entry;
  if (!idle_.empty()) {
    // Takes the connection returned last, so the others can reach their idle timeout.
    entry.emplace(std::move(idle_.back()));
    idle_.pop_back();
  } else {
    ++open_count_;  // the slot is taken before the (slow) open, outside the lock
  }
  lock.unlock();
  // The next ticket is now at the front and must look again, as a free slot may remain.
  changed_.notify_all();

  const auto give_up = [&](sql::SqlError error) -> Result<Lease, StorageError> {
    {
      std::lock_guard relock(mutex_);
      --open_count_;
    }
    changed_.notify_all();
    return fail(StorageError::sql(std::move(error)));
  };
  if (entry) {
    if (auto checked = check_(*entry->connection); !checked) {
      // Closes the failed connection before its slot is released, which keeps the number of open
      // ones within the limit.
      entry.reset();
      return give_up(std::move(checked).error());
    }
    return Lease(this, std::move(*entry));
  }
  auto opened = open_();
  if (!opened) return give_up(std::move(opened).error());
  const auto now = now_();
  return Lease(this, Entry{std::move(*opened), now, now});
}

}  // namespace marvek::storage::server
