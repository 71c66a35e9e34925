/*
 * Turns loosely typed result rows into checked values and measures text sizes in bytes. Each
 * reader accepts exactly one stored type, and the optional ones handle NULL before handing over to
 * the plain reader. A wrong type and a column past the row's end both end in the same mismatch
 * error.
 */
#include "storage/server/columns.hpp"

#include <fmt/format.h>

namespace marvek::storage::server {

namespace {
// SQLite's SQLITE_MISMATCH and PostgreSQL's datatype_mismatch: the codes each engine gives a
// value of the wrong type.
constexpr int kSqliteMismatch = 20;
constexpr const char* kPostgresMismatch = "42804";
}  // namespace

// Carries the code the engine itself would give, so callers treat it like a mismatch raised by the
// database.
StorageError Columns::mismatch(std::size_t column) const {
  std::string what = fmt::format("column {} holds a value of an unexpected type", column);
  return storage_error(backend_ == sql::Backend::Sqlite
                           ? sql::SqlError::sqlite(kSqliteMismatch, std::move(what))
                           : sql::SqlError::postgres(kPostgresMismatch, std::move(what)));
}

// NULL is refused here too; a column that may hold it needs optional_integer().
Result<std::int64_t, StorageError> Columns::integer(std::size_t column) const {
  if (column < row_.size()) {
    if (const auto* n = std::get_if<std::int64_t>(&row_[column])) return *n;
  }
  return fail(mismatch(column));
}

// An integer is not converted: a column holding 1 instead of 1.0 is a mismatch.
Result<double, StorageError> Columns::real(std::size_t column) const {
  if (column < row_.size()) {
    if (const auto* d = std::get_if<double>(&row_[column])) return *d;
  }
  return fail(mismatch(column));
}

// Moves the value out of the caller's row, which a const method can do through the reference. Read
// each column once.
Result<Bytes, StorageError> Columns::bytes(std::size_t column) const {
  if (column < row_.size()) {
    if (auto* b = std::get_if<Bytes>(&row_[column])) return std::move(*b);
  }
  return fail(mismatch(column));
}

Result<std::optional<std::int64_t>, StorageError> Columns::optional_integer(
    std::size_t column) const {
  // A column past the end is not taken for NULL: it falls through to integer() and fails there.
  if (column < row_.size() && std::holds_alternative<std::nullptr_t>(row_[column])) {
    return std::optional<std::int64_t>();
  }
  return integer(column).map([](std::int64_t v) { return std::optional<std::int64_t>(v); });
}

Result<std::string, StorageError> Columns::text(std::size_t column) const {
  if (column < row_.size()) {
    if (auto* s = std::get_if<std::string>(&row_[column])) return std::move(*s);
  }
  return fail(mismatch(column));
}

Result<std::optional<std::string>, StorageError> Columns::optional_text(std::size_t column) const {
  if (column < row_.size() && std::holds_alternative<std::nullptr_t>(row_[column])) {
    return std::optional<std::string>();
  }
  return text(column).map([](std::string s) { return std::optional<std::string>(std::move(s)); });
}

// For "é" in UTF-8 this gives 2, where SQLite's length() of the text gives 1. The expression is
// pasted into the SQL unescaped, so it must be a fixed column name or expression, never outside
// input.
std::string byte_length(sql::Backend backend, std::string_view expression) {
  return backend == sql::Backend::Sqlite ? fmt::format("length(CAST({} AS BLOB))", expression)
                                         : fmt::format("octet_length({})", expression);
}

Result<void, StorageError> check_byte_total(sql::Connection& c, const std::string& sql,
                                            std::span<const sql::Value> params,
                                            std::uint64_t limit) {
  auto rows = MARVEK_TRY(query(c, sql, params));
  if (rows.empty()) return {};
  // A SUM over no rows is NULL and would fail here as a mismatch, so such a statement needs
  // COALESCE.
  const std::int64_t bytes = MARVEK_TRY(Columns(c.backend(), rows[0]).integer(0));
  // The sign is tested before the cast, which would turn -1 into the largest unsigned number. A
  // total equal to the limit passes.
  if (bytes < 0 || static_cast<std::uint64_t>(bytes) > limit) {
    return fail(StorageError::invalid_message());
  }
  return {};
}

}  // namespace marvek::storage::server
