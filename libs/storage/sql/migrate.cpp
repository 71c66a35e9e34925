/*
 * Compares the migrations a program carries with those a database has recorded, refuses on any
 * disagreement, and applies the rest. run_migrations is the way in: SQLite goes straight to
 * migrate_locked, while PostgreSQL first takes an advisory lock. migrate_locked creates the
 * bookkeeping table, loads its records, runs its checks and hands each missing migration to apply.
 * Small helpers hide how the two backends store checksums, so the comparison always sees hex text.
 * All steps share the caller's one connection.
 */
#include "storage/sql/migrate.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>

#include "base/clock.hpp"

namespace marvek::storage::sql {

namespace {

// The bookkeeping table's name is one of the program's constants, never outside input, so it is
// written into the statements.
std::string bookkeeping_table(Backend backend, const MigrationTable& table) {
  const bool binary = table.checksum == MigrationTable::Checksum::Binary;
  const bool sqlite = backend == Backend::Sqlite;
  const std::string_view installed = sqlite
                                         ? (binary ? "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"
                                                   : "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP")
                                         : "TIMESTAMPTZ NOT NULL DEFAULT now()";
  const std::string_view checksum = !binary ? "TEXT" : sqlite ? "BLOB" : "BYTEA";
  // An existing table is left as it is, so changing table.checksum later does not convert its
  // checksum column.
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
      "installed_on {}, success BOOLEAN NOT NULL, checksum {} NOT NULL, "
      "execution_time BIGINT NOT NULL)",
      table.name, installed, checksum);
}

// The checksum column read as lower-case hex, whatever its stored form.
std::string checksum_read(Backend backend, const MigrationTable& table) {
  // Stored text is returned unchanged and compared exactly, so it must already be lower-case.
  if (table.checksum == MigrationTable::Checksum::HexText) return "checksum";
  return backend == Backend::Sqlite ? "lower(hex(checksum))" : "encode(checksum, 'hex')";
}

// The checksum as written: the text itself, or its bytes. SQLite 3.40 has no unhex(), so the
// digest (our own hex, never outside input) becomes a blob literal there, and SQLite leaves the
// unused $3 unbound.
std::string checksum_written(Backend backend, const MigrationTable& table, const std::string& hex) {
  if (table.checksum == MigrationTable::Checksum::HexText) return "$3";
  return backend == Backend::Sqlite ? fmt::format("X'{}'", hex) : "decode($3, 'hex')";
}

// What the table says of one version; the checksum is hex here even where the column holds bytes.
struct Recorded {
  bool success = false;
  std::string checksum;
};

// Reads the records into a map keyed by version. A fresh table gives an empty map, and then every
// migration counts as missing.
Result<std::map<std::int64_t, Recorded>, SqlError> recorded(Connection& connection,
                                                            const MigrationTable& table) {
  std::map<std::int64_t, Recorded> out;
  const auto rows = MARVEK_TRY(
      connection.query(fmt::format("SELECT version, success, {} FROM {} ORDER BY version",
                                   checksum_read(connection.backend(), table), table.name)));
  for (const Row& row : rows) {
    // Both backends give the boolean as an integer, hence as_int for success; a NULL in any column
    // ends the run here.
    if (row.size() != 3 || !as_int(row[0]) || !as_int(row[1]) ||
        !std::holds_alternative<std::string>(row[2])) {
      return fail(SqlError::sqlite(0, "the migration records are malformed"));
    }
    out[*as_int(row[0])] = Recorded{*as_int(row[1]) != 0, std::get<std::string>(row[2])};
  }
  return out;
}

// Runs one migration and its record in a single transaction: an early return destroys the open
// transaction, which rolls both back.
Result<void, MigrateError> apply(Connection& connection, const Migration& migration,
                                 const MigrationTable& table) {
  const auto sql_error = [&](SqlError e) {
    return MigrateError::execute(migration.version, std::move(e));
  };
  // Started before BEGIN and read after COMMIT, so the recorded time includes any wait for
  // SQLite's write lock.
  const auto started = marvek::clock::steady_now();
  {
    auto transaction = Transaction::begin(connection).map_error(sql_error);
    if (!transaction) return fail(std::move(transaction).error());
    // The text runs inside the open transaction, so it must not hold a BEGIN or COMMIT of its own,
    // nor a statement PostgreSQL refuses there, such as VACUUM.
    MARVEK_TRY_VOID(connection.execute_script(migration.sql).map_error(sql_error));
    const std::string checksum = migration_checksum(migration.sql);
    const Value params[] = {migration.version, std::string(migration.description), checksum};
    // The duration is unknown until the commit is over, so -1 stands in until the update below
    // replaces it.
    MARVEK_TRY_VOID(
        connection
            .execute(
                fmt::format("INSERT INTO {} (version, description, success, checksum, "
                            "execution_time) VALUES ($1, $2, TRUE, {}, -1)",
                            table.name, checksum_written(connection.backend(), table, checksum)),
                params)
            .map_error(sql_error));
    MARVEK_TRY_VOID(transaction->commit().map_error(sql_error));
  }
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(marvek::clock::steady_now() - started)
          .count();
  const Value timing[] = {nanos, migration.version};
  MARVEK_TRY_VOID(
      connection
          .execute(fmt::format("UPDATE {} SET execution_time = $1 WHERE version = $2", table.name),
                   timing)
          .map_error(sql_error));
  return {};
}

Result<void, MigrateError> migrate_locked(Connection& connection,
                                          std::span<const Migration> migrations,
                                          const MigrationTable& table) {
  // Version 0 marks errors that belong to no single migration.
  const auto sql_error = [](SqlError e) { return MigrateError::execute(0, std::move(e)); };
  MARVEK_TRY_VOID(connection.execute_script(bookkeeping_table(connection.backend(), table))
                      .map_error(sql_error));
  const auto done = MARVEK_TRY(recorded(connection, table).map_error(sql_error));
  for (const auto& [version, record] : done) {
    if (!record.success) return fail(MigrateError::dirty(version, std::string(table.name)));
  }
  // A loop of its own, so a failed record is reported first: with 3 unknown and 5 failed, the
  // error names 5.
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
  // Follows the order of the span without sorting it. Gaps are filled: with 1 and 3 recorded, 2 is
  // applied now. The first failure stops the run, and migrations committed before it stay.
  for (const Migration& migration : migrations) {
    if (!done.contains(migration.version)) MARVEK_TRY_VOID(apply(connection, migration, table));
  }
  return {};
}

// The buffer fits the largest digest; size receives the bytes in use, 48 for SHA-384 and 32 for
// SHA-256.
std::array<unsigned char, EVP_MAX_MD_SIZE> digest(const EVP_MD* md, std::string_view text,
                                                  unsigned int& size) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  EVP_Digest(text.data(), text.size(), out.data(), &size, md, nullptr);
  return out;
}

}  // namespace

// Hashes the exact bytes, so even a changed space or SQL comment in an applied migration makes the
// next run refuse.
std::string migration_checksum(std::string_view sql) {
  unsigned int size = 0;
  const auto bytes = digest(EVP_sha384(), sql, size);
  std::string hex;
  hex.reserve(size * 2);
  // Two digits per byte, padded: 10 becomes "0a", as the databases' own hex functions write it.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", bytes[i]);
  return hex;
}

std::int64_t migration_lock_key(std::string_view table, std::string_view database_name) {
  // The line break keeps the parts distinct: "ab" with "c" and "a" with "bc" would otherwise hash
  // alike. Programs sharing a database must build this text identically, or their runs would not
  // exclude each other.
  const std::string text = fmt::format("{}\n{}", table, database_name);
  unsigned int size = 0;
  const auto bytes = digest(EVP_sha256(), text, size);
  std::uint64_t key = 0;
  // Takes the first eight digest bytes, highest first: 01 02 and so on gives 0x0102...
  for (int i = 0; i < 8; ++i) key = (key << 8) | bytes[static_cast<std::size_t>(i)];
  // PostgreSQL's key is a signed bigint; a set top bit just makes it negative.
  return static_cast<std::int64_t>(key);
}

Result<void, MigrateError> run_migrations(Connection& connection,
                                          std::span<const Migration> migrations,
                                          const MigrationTable& table) {
  if (connection.backend() == Backend::Sqlite) return migrate_locked(connection, migrations, table);
  const auto sql_error = [](SqlError e) { return MigrateError::execute(0, std::move(e)); };
  std::int64_t lock_key = 0;
  if (table.lock_key) {
    lock_key = *table.lock_key;
  } else {
    const auto rows =
        MARVEK_TRY(connection.query("SELECT current_database()").map_error(sql_error));
    if (rows.size() != 1 || rows[0].size() != 1 ||
        !std::holds_alternative<std::string>(rows[0][0])) {
      return fail(sql_error(SqlError::postgres("", "the current database has no name")));
    }
    lock_key = migration_lock_key(table.name, std::get<std::string>(rows[0][0]));
  }
  const Value key[] = {lock_key};
  // Waits while another session holds the key. The records are read only after this, so a run that
  // waited sees what the other one applied.
  if (auto locked = connection.query("SELECT pg_advisory_lock($1)", key); !locked) {
    return fail(sql_error(std::move(locked).error()));
  }
  // Kept in a variable instead of returned at once, so the unlock also follows a failed run; its
  // own outcome does not replace this result.
  auto result = migrate_locked(connection, migrations, table);
  (void)connection.query("SELECT pg_advisory_unlock($1)", key);
  return result;
}

}  // namespace marvek::storage::sql
