/*
 * Drives the connection pool with in-memory SQLite connections and counts how often it opens and
 * checks one. Idle time and age follow a clock that the tests move by hand, while the acquire
 * timeout is measured in real time. Leases are dropped at the end of small scopes, since giving a
 * connection back is what makes it idle or retires it.
 */
#include "storage/server/pool.hpp"

#include <gtest/gtest.h>

#include "storage/sql/sqlite.hpp"

namespace marvek::storage::server {
namespace {

using namespace std::chrono_literals;

// The callbacks capture this, so a fixture must stay where it was built. The pool comes last, so
// the counters and the clock exist before it and outlive it.
struct Fixture {
  int opened = 0;
  int checked = 0;
  ConnectionPool::Clock::time_point now{};
  ConnectionPool pool;
  explicit Fixture(PoolSettings settings)
      : pool(
            settings,
            [this]() -> Result<std::unique_ptr<sql::Connection>, sql::SqlError> {
              ++opened;
              sql::SqliteOptions options;
              options.in_memory = true;
              return MARVEK_TRY(sql::SqliteConnection::open(options));
            },
            [this](sql::Connection&) -> Result<void, sql::SqlError> {
              ++checked;
              return {};
            },
            [this] { return now; }) {}
};

TEST(ConnectionPool, ReusesChecksAndRetiresConnections) {
  Fixture f(PoolSettings{2, 50ms, 10min, 30min});
  { auto a = f.pool.acquire().value(); }
  { auto a = f.pool.acquire().value(); }
  EXPECT_EQ(f.opened, 1);
  EXPECT_EQ(f.checked, 1);
  f.now += 10min;  // idle too long: closed, a fresh one opened
  { auto a = f.pool.acquire().value(); }
  EXPECT_EQ(f.opened, 2);
  // Nine idle minutes are below the limit of ten, so the second connection is lent again. It was
  // opened at minute 10 and comes back at minute 44, aged 34 minutes against a limit of 30.
  f.now += 9min;
  {
    auto a = f.pool.acquire().value();
    f.now += 25min;  // too old when given back: not kept
  }
  EXPECT_EQ(f.pool.open_connections(), 0u);
  { auto a = f.pool.acquire().value(); }
  EXPECT_EQ(f.opened, 3);
}

TEST(ConnectionPool, WithoutLimitsAConnectionStaysOpen) {
  Fixture f(PoolSettings{1, 50ms, std::nullopt, std::nullopt});
  { auto a = f.pool.acquire().value(); }
  f.now += std::chrono::hours(24 * 365);
  { auto a = f.pool.acquire().value(); }
  EXPECT_EQ(f.opened, 1);
}

TEST(ConnectionPool, AFullPoolTimesOut) {
  // Real time: the wait for a free connection.
  Fixture f(PoolSettings{1, 50ms, 10min, 30min});
  auto held = f.pool.acquire().value();
  const auto start = std::chrono::steady_clock::now();
  auto second = f.pool.acquire();
  ASSERT_FALSE(second);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(second.error().kind(), StorageError::Kind::Sql);
  { auto release = std::move(held); }
  EXPECT_TRUE(f.pool.acquire());
}

}  // namespace
}  // namespace marvek::storage::server
