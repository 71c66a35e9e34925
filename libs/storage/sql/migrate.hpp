#pragma once

// Versioned migrations with a bookkeeping table: every applied migration is recorded with its
// description, success, the SHA-384 digest of its SQL text and how long it ran. A run refuses a
// database that records a failed migration, a version it does not know or a changed text, and
// then applies the missing versions in order, each in a transaction of its own with its record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::sql {

struct Migration {
  std::int64_t version = 0;
  std::string_view description;
  std::string_view sql;
};

inline constexpr std::string_view kMigrationTable = "schema_migrations";

// The advisory lock key of the history's migration run ("marvek" in ASCII).
inline constexpr std::int64_t kMigrationLockKey = 0x6d61'7276'656b;

// Where and how a schema records its migrations. Two schemas with tables of their own can share
// one database without their versions colliding.
struct MigrationTable {
  std::string_view name = kMigrationTable;
  // How the SHA-384 digest is stored: lower-case hex text, or its 48 bytes (BLOB / BYTEA).
  enum class Checksum : std::uint8_t { HexText, Binary } checksum = Checksum::HexText;
  // The PostgreSQL advisory lock held for the run; absent: a key derived from the name of the
  // current database, so that runs on different databases of one server never wait for each
  // other.
  std::optional<std::int64_t> lock_key = kMigrationLockKey;
};

// The SHA-384 digest of the SQL text, as lower-case hex (the form it is recorded in).
std::string migration_checksum(std::string_view sql);

// Brings the database up to the last of `migrations` (ascending versions). On PostgreSQL the run
// holds a session advisory lock, taken and released on this one connection (an unlock from
// another session would leave it held).
Result<void, MigrateError> run_migrations(Connection& connection,
                                          std::span<const Migration> migrations,
                                          const MigrationTable& table = {});

// The lock key of a run without a fixed key on the database of this name.
std::int64_t migration_lock_key(std::string_view table, std::string_view database_name);

}  // namespace marvek::storage::sql
