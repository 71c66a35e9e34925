/*
 * Opens the server store in three steps: the configuration is turned into an engine, the engine
 * into pool settings and a connection factory, and the schema is migrated over one leased
 * connection. The store is handed out after the migrations succeed, so its callers don't meet an
 * older schema. Failures on the way come back as a ServeError.
 */
#include "storage/server/database.hpp"

#include "base/clock.hpp"
#include "base/secret.hpp"
#include "storage/server/migrations.hpp"

namespace marvek::storage::server {

// Each copy owns its own buffer and wipes it, including the one held by the connection factory.
PostgresUrl::~PostgresUrl() { secure_wipe(url_.data(), url_.size()); }

Result<Engine, ServeError> select_engine(const DatabaseConfig& config) {
  // Equal means both given or neither given; after this line exactly one is set.
  if (config.database.has_value() == config.url.has_value()) return fail(ServeError::selection());
  if (config.database) {
    sql::SqliteOptions options;
    options.path = *config.database;
    options.journal_mode = "wal";
    options.create_if_missing = true;
    return Engine(std::move(options));
  }
  const std::string& url = *config.url;
  if (url.starts_with("sqlite:")) {
    auto options = sql::parse_sqlite_url(url);
    if (!options) return fail(ServeError::storage(StorageError::sql(std::move(options).error())));
    options->create_if_missing = true;
    return Engine(std::move(*options));
  }
  if (url.starts_with("postgres://") || url.starts_with("postgresql://")) {
    return Engine(PostgresUrl(url));
  }
  return fail(ServeError::storage(StorageError::unsupported_database()));
}

PoolSettings pool_settings(const Engine& engine) {
  PoolSettings settings;
  if (const auto* sqlite = std::get_if<sql::SqliteOptions>(&engine)) {
    // With a single connection, a second acquire() has to wait for the lease to come back, so
    // don't nest leases.
    settings.max_connections = 1;
    // Closing the only connection of an in-memory database would throw the state away.
    if (sqlite->in_memory) {
      settings.idle_timeout.reset();
      settings.max_lifetime.reset();
    }
  } else {
    settings.max_connections = 4;
  }
  return settings;
}

Result<ServerDatabase, ServeError> open_server_database(const DatabaseConfig& config,
                                                        ConnectionPool::Now now) {
  auto engine = select_engine(config);
  if (!engine) return fail(std::move(engine).error());
  if (!now) now = [] { return marvek::clock::steady_now(); };
  const PoolSettings settings = pool_settings(*engine);
  std::unique_ptr<ConnectionPool> pool;
  sql::Backend backend = sql::Backend::Sqlite;
  if (auto* sqlite = std::get_if<sql::SqliteOptions>(&*engine)) {
    // SQLite leaves foreign keys unenforced unless each connection turns them on; without this,
    // deleting a channel would not cascade. It must come before the factory below copies the
    // options.
    sqlite->pragmas.insert(
        sqlite->pragmas.begin(),
        {{"foreign_keys", "ON"}, {"trusted_schema", "OFF"}, {"secure_delete", "ON"}});
    pool = std::make_unique<ConnectionPool>(
        settings,
        [options = *sqlite]() -> Result<std::unique_ptr<sql::Connection>, sql::SqlError> {
          return MARVEK_TRY(sql::SqliteConnection::open(options));
        },
        [](sql::Connection&) -> Result<void, sql::SqlError> { return {}; }, now);
  } else {
    backend = sql::Backend::Postgres;
    // The factory keeps its own copy of the URL, since the engine is gone when this function
    // returns while the pool may connect later.
    pool = std::make_unique<ConnectionPool>(
        settings,
        [url = std::get<PostgresUrl>(
             *engine)]() -> Result<std::unique_ptr<sql::Connection>, sql::SqlError> {
          return MARVEK_TRY(sql::PostgresConnection::connect(url.text()));
        },
        [](sql::Connection& c) { return static_cast<sql::PostgresConnection&>(c).check(); }, now);
  }
  {
    // The migration lock is a session lock: it is taken, used and released on this one
    // connection.
    auto lease = pool->acquire();
    // The block returns the lease before the store is handed over; SQLite's only connection would
    // otherwise still be taken.
    if (!lease) return fail(ServeError::storage(std::move(lease).error()));
    if (auto migrated =
            sql::run_migrations(**lease, server_migrations(backend), kServerMigrationTable);
        !migrated) {
      return fail(ServeError::storage(StorageError::migration(std::move(migrated).error())));
    }
  }
  return ServerDatabase(backend, std::move(pool));
}

}  // namespace marvek::storage::server
