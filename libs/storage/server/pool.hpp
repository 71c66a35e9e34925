#pragma once

// A small connection pool: connections opened on demand up to a maximum, each checked before it
// is lent, closed after sitting idle too long and replaced once too old. Waiters are served in
// arrival order and give up after the acquire timeout.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::server {

struct PoolSettings {
  std::size_t max_connections = 1;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(60);
  // Absent: never (a connection that holds the whole database must stay open).
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::minutes(10);
  std::optional<std::chrono::milliseconds> max_lifetime = std::chrono::minutes(30);
};

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;
  using Open = std::function<Result<std::unique_ptr<sql::Connection>, sql::SqlError>()>;
  // Run on an idle connection before it is lent again (a PostgreSQL connection that the server
  // dropped is re-established here).
  using Check = std::function<Result<void, sql::SqlError>(sql::Connection&)>;
  using Now = std::function<Clock::time_point()>;

  ConnectionPool(PoolSettings settings, Open open, Check check, Now now);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A lent connection, given back when dropped.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), entry_(std::move(other.entry_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    sql::Connection& operator*() const noexcept { return *entry_.connection; }
    sql::Connection* operator->() const noexcept { return entry_.connection.get(); }

   private:
    friend class ConnectionPool;
    struct Entry {
      std::unique_ptr<sql::Connection> connection;
      Clock::time_point opened;
      Clock::time_point idle_since;
    };
    Lease(ConnectionPool* pool, Entry entry) : pool_(pool), entry_(std::move(entry)) {}
    ConnectionPool* pool_;
    Entry entry_;
  };

  Result<Lease, StorageError> acquire();

  // Connections open now, lent or idle.
  std::size_t open_connections() const;

 private:
  using Entry = Lease::Entry;
  void give_back(Entry entry);
  void drop_expired(Clock::time_point now);
  bool too_old(const Entry& entry, Clock::time_point now) const;

  PoolSettings settings_;
  Open open_;
  Check check_;
  Now now_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> idle_;
  std::size_t open_count_ = 0;
  std::deque<std::uint64_t> waiters_;
  std::uint64_t next_ticket_ = 0;
};

}  // namespace marvek::storage::server
