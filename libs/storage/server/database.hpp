#pragma once

// The server-state database: choosing the engine from the worker's configuration, the
// connection settings of each engine, and opening (and migrating) the store.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/pool.hpp"
#include "storage/server/serve_error.hpp"
#include "storage/sql/postgres.hpp"
#include "storage/sql/sqlite.hpp"

namespace marvek::storage::server {

// What the command line gives: the path argument, or the URL read from the URL file.
struct DatabaseConfig {
  std::optional<std::filesystem::path> database;
  std::optional<std::string> url;
};

// A PostgreSQL URL, wiped when dropped: it can hold a password.
class PostgresUrl {
 public:
  explicit PostgresUrl(std::string url) : url_(std::move(url)) {}
  PostgresUrl(const PostgresUrl& other) : url_(other.url_) {}
  PostgresUrl& operator=(const PostgresUrl&) = delete;
  ~PostgresUrl();
  const std::string& text() const noexcept { return url_; }

 private:
  std::string url_;
};

using Engine = std::variant<sql::SqliteOptions, PostgresUrl>;

// Exactly one of path and URL (else Selection); a URL by its case-sensitive prefix ("sqlite:",
// "postgres://", "postgresql://"; anything else is UnsupportedDatabase). A SQLite database is
// created when missing, whatever the URL says; a path opens in WAL mode.
Result<Engine, ServeError> select_engine(const DatabaseConfig& config);

// The opened store: one SQLite connection, or up to four PostgreSQL connections.
class ServerDatabase {
 public:
  ServerDatabase(sql::Backend backend, std::unique_ptr<ConnectionPool> pool)
      : backend_(backend), pool_(std::move(pool)) {}

  sql::Backend backend() const noexcept { return backend_; }
  Result<ConnectionPool::Lease, StorageError> acquire() { return pool_->acquire(); }
  ConnectionPool& pool() noexcept { return *pool_; }

 private:
  sql::Backend backend_;
  std::unique_ptr<ConnectionPool> pool_;
};

// The pool settings of each engine; `now` is the pool's clock (injectable for tests).
PoolSettings pool_settings(const Engine& engine);

// Selects the engine, opens the pool and brings the schema to its last version.
Result<ServerDatabase, ServeError> open_server_database(const DatabaseConfig& config,
                                                        ConnectionPool::Now now = {});

}  // namespace marvek::storage::server
