#include "base/clock.hpp"
#include "storage/sql/migrate.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace marvek::storage::sql {

namespace {

// The advisory lock key of the migration run ("marvek" in ASCII).
constexpr std::int64_t kMigrationLockKey = 0x6d61'7276'656b;

std::string_view bookkeeping_table(Backend backend) {
  return backend == Backend::Sqlite
             ? "CREATE TABLE IF NOT EXISTS schema_migrations ("
               "version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
               "installed_on TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
               "checksum TEXT NOT NULL, execution_time BIGINT NOT NULL)"
             : "CREATE TABLE IF NOT EXISTS schema_migrations ("
               "version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
               "installed_on TIMESTAMPTZ NOT NULL DEFAULT now(), success BOOLEAN NOT NULL, "
               "checksum TEXT NOT NULL, execution_time BIGINT NOT NULL)";
}

struct Recorded {
  bool success = false;
  std::string checksum;
};

Result<std::map<std::int64_t, Recorded>, SqlError> recorded(Connection& connection) {
  std::map<std::int64_t, Recorded> out;
  const auto rows = MARVEK_TRY(connection.query(
      "SELECT version, success, checksum FROM schema_migrations ORDER BY version"));
  for (const Row& row : rows) {
    if (row.size() != 3 || !as_int(row[0]) || !as_int(row[1]) ||
        !std::holds_alternative<std::string>(row[2])) {
      return fail(SqlError::sqlite(0, "the migration records are malformed"));
    }
    out[*as_int(row[0])] = Recorded{*as_int(row[1]) != 0, std::get<std::string>(row[2])};
  }
  return out;
}

Result<void, MigrateError> apply(Connection& connection, const Migration& migration) {
  const auto sql_error = [](SqlError e) { return MigrateError::execute(std::move(e)); };
  auto transaction = Transaction::begin(connection).map_error(sql_error);
  if (!transaction) return fail(std::move(transaction).error());
  const auto started = marvek::clock::steady_now();
  MARVEK_TRY_VOID(connection.execute_script(migration.sql).map_error(sql_error));
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 marvek::clock::steady_now() - started)
                                 .count();
  const Value params[] = {migration.version, std::string(migration.description),
                          migration_checksum(migration.sql), nanos};
  MARVEK_TRY_VOID(connection
                      .execute("INSERT INTO schema_migrations (version, description, success, "
                               "checksum, execution_time) VALUES ($1, $2, TRUE, $3, $4)",
                               params)
                      .map_error(sql_error));
  return transaction->commit().map_error(sql_error);
}

Result<void, MigrateError> migrate_locked(Connection& connection,
                                          std::span<const Migration> migrations) {
  const auto sql_error = [](SqlError e) { return MigrateError::execute(std::move(e)); };
  MARVEK_TRY_VOID(
      connection.execute_script(bookkeeping_table(connection.backend())).map_error(sql_error));
  const auto done = MARVEK_TRY(recorded(connection).map_error(sql_error));
  for (const auto& [version, record] : done) {
    if (!record.success) return fail(MigrateError::dirty(version));
  }
  for (const auto& [version, record] : done) {
    const auto known = std::find_if(migrations.begin(), migrations.end(),
                                    [&](const Migration& m) { return m.version == version; });
    if (known == migrations.end()) return fail(MigrateError::unknown(version));
  }
  // Every recorded text is checked before anything is applied, so a refused database is left
  // exactly as it was.
  for (const Migration& migration : migrations) {
    const auto it = done.find(migration.version);
    if (it != done.end() && it->second.checksum != migration_checksum(migration.sql)) {
      return fail(MigrateError::modified(migration.version));
    }
  }
  for (const Migration& migration : migrations) {
    if (!done.contains(migration.version)) MARVEK_TRY_VOID(apply(connection, migration));
  }
  return {};
}

}  // namespace

std::string migration_checksum(std::string_view sql) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(sql.data(), sql.size(), digest, &size, EVP_sha384(), nullptr);
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<void, MigrateError> run_migrations(Connection& connection,
                                          std::span<const Migration> migrations) {
  if (connection.backend() == Backend::Sqlite) return migrate_locked(connection, migrations);
  const Value key[] = {kMigrationLockKey};
  auto locked = connection.query("SELECT pg_advisory_lock($1)", key);
  if (!locked) return fail(MigrateError::execute(std::move(locked).error()));
  auto result = migrate_locked(connection, migrations);
  (void)connection.query("SELECT pg_advisory_unlock($1)", key);
  return result;
}

}  // namespace marvek::storage::sql
