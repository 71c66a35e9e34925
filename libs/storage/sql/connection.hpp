#pragma once

// One database connection of either backend, behind the few calls the history needs: a script
// of statements, and one statement with parameters that gives its rows. Statements are prepared
// once per connection and kept by their text.
//
// Parameters are written $1, $2, ... in the SQL text of both backends and are bound by name:
// SQLite numbers `$n` parameters by their first appearance, not by n, so binding by position
// would put values into the wrong places of a statement that names them out of order.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "storage/sql/sql_error.hpp"

namespace marvek::storage::sql {

enum class Backend : std::uint8_t { Sqlite, Postgres };

// A parameter or a column value: SQL NULL, an integer (booleans read as 0 or 1), a text, a
// 64-bit float (bound and read exactly) or a byte string (BLOB on SQLite, bytea on PostgreSQL).
using Value = std::variant<std::nullptr_t, std::int64_t, std::string, double, Bytes>;
using Row = std::vector<Value>;

// The value as an integer, or nullopt for NULL or a text.
std::optional<std::int64_t> as_int(const Value& value);

class Connection {
 public:
  virtual ~Connection() = default;

  virtual Backend backend() const noexcept = 0;
  // Runs statements separated by semicolons, with no parameters and no rows kept.
  virtual Result<void, SqlError> execute_script(std::string_view sql) = 0;
  // Runs one statement; params[i] binds $(i+1). Returns the rows it produced.
  virtual Result<std::vector<Row>, SqlError> query(std::string_view sql,
                                                   std::span<const Value> params = {}) = 0;
  // Runs one statement and returns the number of rows it changed.
  virtual Result<std::int64_t, SqlError> execute(std::string_view sql,
                                                 std::span<const Value> params = {}) = 0;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction, SqlError> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Connection& connection() const noexcept { return *connection_; }
  Result<void, SqlError> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace marvek::storage::sql
