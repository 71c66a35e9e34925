#pragma once

// Reading the server store's rows by column position, and the conversions its records need.
// A value of another type than the column should hold is an error of the SQL layer; numbers out
// of a field's range are not errors, they are converted.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::server {

// Every value from 0 below 4294967295 passes; every other one, negatives included, becomes
// 4294967295.
constexpr std::uint32_t saturate_u32(std::int64_t value) noexcept {
  return value >= 0 && value < 4294967295 ? static_cast<std::uint32_t>(value) : 4294967295u;
}

// One row, read column by column; the texts are moved out.
class Columns {
 public:
  Columns(sql::Backend backend, sql::Row& row) : backend_(backend), row_(row) {}

  Result<std::int64_t, StorageError> integer(std::size_t column) const;
  Result<std::optional<std::int64_t>, StorageError> optional_integer(std::size_t column) const;
  Result<std::string, StorageError> text(std::size_t column) const;
  Result<std::optional<std::string>, StorageError> optional_text(std::size_t column) const;
  Result<double, StorageError> real(std::size_t column) const;
  Result<Bytes, StorageError> bytes(std::size_t column) const;
  Result<bool, StorageError> boolean(std::size_t column) const {
    return integer(column).map([](std::int64_t v) { return v != 0; });
  }

 private:
  StorageError mismatch(std::size_t column) const;
  sql::Backend backend_;
  sql::Row& row_;
};

// The SQL layer's error as the store's error.
inline StorageError storage_error(sql::SqlError error) {
  return StorageError::sql(std::move(error));
}

// Runs a statement and turns its error into the store's.
inline Result<std::vector<sql::Row>, StorageError> query(sql::Connection& c, std::string_view sql,
                                                         std::span<const sql::Value> params = {}) {
  return c.query(sql, params).map_error(storage_error);
}
inline Result<void, StorageError> execute(sql::Connection& c, std::string_view sql,
                                          std::span<const sql::Value> params = {}) {
  return c.execute(sql, params).map([](std::int64_t) {}).map_error(storage_error);
}

// A text's length in bytes, as the engine's SQL for `expression`: SQLite's length() of a text
// counts characters.
std::string byte_length(sql::Backend backend, std::string_view expression);

// Refuses, as an invalid message, a byte count over `limit`: the number in the first column of
// the first row that `sql` gives, no row counting as 0.
Result<void, StorageError> check_byte_total(sql::Connection& c, const std::string& sql,
                                            std::span<const sql::Value> params,
                                            std::uint64_t limit);

// Binding values.
inline sql::Value int_value(std::int64_t v) { return sql::Value(v); }
inline sql::Value bool_value(bool v) { return sql::Value(std::int64_t{v ? 1 : 0}); }
template <typename T>
sql::Value optional_value(const std::optional<T>& v) {
  if (!v) return sql::Value(nullptr);
  if constexpr (std::is_same_v<T, std::string>) {
    return sql::Value(*v);
  } else {
    return sql::Value(static_cast<std::int64_t>(*v));
  }
}

}  // namespace marvek::storage::server
