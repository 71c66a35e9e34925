#include "storage/sql/connection.hpp"

namespace marvek::storage::sql {

std::optional<std::int64_t> as_int(const Value& value) {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  return std::nullopt;
}

Result<Transaction, SqlError> Transaction::begin(Connection& connection) {
  // IMMEDIATE takes SQLite's write lock at once, so a write never has to upgrade a read lock.
  MARVEK_TRY_VOID(connection.execute_script(
      connection.backend() == Backend::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(connection);
}

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)connection_->execute_script("ROLLBACK");
}

Result<void, SqlError> Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  auto done = connection->execute_script("COMMIT");
  if (!done) (void)connection->execute_script("ROLLBACK");
  return done;
}

}  // namespace marvek::storage::sql
