#pragma once

// Versioned migrations with a bookkeeping table: every applied migration is recorded with its
// description, success, the SHA-384 digest of its SQL text and how long it ran. A run refuses a
// database that records a failed migration, a version it does not know or a changed text, and
// then applies the missing versions in order, each in a transaction of its own with its record.

#include <cstdint>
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

// The SHA-384 digest of the SQL text, as lower-case hex (the form it is recorded in).
std::string migration_checksum(std::string_view sql);

// Brings the database up to the last of `migrations` (ascending versions). On PostgreSQL the run
// holds a database-wide advisory lock.
Result<void, MigrateError> run_migrations(Connection& connection,
                                          std::span<const Migration> migrations);

}  // namespace marvek::storage::sql
