#pragma once

// The reading machinery every Murmur table reader shares. The file is untrusted: every column is
// capped inside the SQL before it is fetched, rows per table and accepted bytes per import are
// bounded, and a bad value becomes one note line instead of a failure.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "storage/murmur/stream.hpp"
#include "storage/sql/sql_error.hpp"
#include "storage/sql/sqlite.hpp"

namespace marvek::storage::murmur {

inline constexpr std::size_t kPageRows = 32;
inline constexpr std::uint64_t kTableRows = 200'000;
inline constexpr std::size_t kNoteLines = 10'000;
inline constexpr std::uint64_t kBlobBudget = 268'435'456;
inline constexpr std::string_view kNotesOmitted = "further notes omitted";

// One column value with its SQLite storage class.
struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};
using Cell = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using CellRow = std::vector<Cell>;

// A decoder's outcome: a value, "absent" or "malformed". Decoders never fail the run.
enum class Outcome : std::uint8_t { Value, Absent, Malformed };
template <class T>
struct Decoded {
  Outcome outcome = Outcome::Absent;
  T value{};
  static Decoded of(T v) { return Decoded{Outcome::Value, std::move(v)}; }
  static Decoded absent() { return Decoded{Outcome::Absent, T{}}; }
  static Decoded malformed() { return Decoded{Outcome::Malformed, T{}}; }
  bool has_value() const noexcept { return outcome == Outcome::Value; }
};

Decoded<std::int64_t> read_integer(const Cell& cell);
Decoded<bool> read_boolean(const Cell& cell);
Decoded<std::string> read_text(const Cell& cell);
Decoded<double> read_float(const Cell& cell);
Decoded<std::string> read_bytes(const Cell& cell);
// read_text and read_bytes moving the string out of the cell instead of copying it.
Decoded<std::string> take_text(Cell& cell);
Decoded<std::string> take_bytes(Cell& cell);

// Unicode white space trimmed from both ends (text that is not UTF-8 is returned unchanged).
std::string_view trim_space(std::string_view text);

// Capped select expressions: no column of the file is fetched bare.
std::string capped_expr(std::string_view column);
std::string capped_text_expr(std::string_view column);
std::string capped_expr_with_length(std::string_view column, std::size_t limit);

// A prepared statement on the import's connection that gives each column's storage class.
class Statement {
 public:
  static Result<Statement, sql::SqlError> prepare(sqlite3* db, std::string_view sql);
  // Binds params[i] to $(i+1) and fetches at most max_rows rows.
  Result<std::vector<CellRow>, sql::SqlError> run(std::span<const sql::Value> params,
                                                  std::size_t max_rows = SIZE_MAX);
  // As run, into `rows`, whose first n entries (n returned) are the rows fetched; the entries and
  // their strings are reused from call to call, so a paged read allocates little per row.
  Result<std::size_t, sql::SqlError> run_into(std::span<const sql::Value> params,
                                              std::vector<CellRow>& rows,
                                              std::size_t max_rows = SIZE_MAX);

  sqlite3_stmt* handle() const noexcept { return statement_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// One row of a paged read as the statement holds it, before any copy; valid only during the
// handler's call. Columns are numbered after the rowid.
class RowView {
 public:
  std::size_t size() const noexcept { return values_.size(); }
  // The column's SQLite storage class (SQLITE_INTEGER ... SQLITE_NULL). Inline with the other
  // accessors a reader calls on every column of every row.
  int type(std::size_t column) const { return sqlite3_value_type(value(column)); }
  std::int64_t integer(std::size_t column) const { return sqlite3_value_int64(value(column)); }
  // The bytes of a text or blob column.
  std::string_view bytes(std::size_t column) const { return bytes(column, type(column)); }
  // The same for a column whose type() the caller has just read.
  std::string_view bytes(std::size_t column, int type) const {
    sqlite3_value* const v = value(column);
    const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v))
                                           : sqlite3_value_blob(v);
    if (data == nullptr) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_value_bytes(v))};
  }
  // The column as a cell, for the general decoders; `cell`'s string is reused when it has one.
  void fetch(std::size_t column, Cell& cell) const;

 private:
  friend struct ImportContext;
  // The column's value, taken from the statement on first use in the row. These are the
  // statement's own (unprotected) values: read on the one thread that steps it.
  sqlite3_value* value(std::size_t column) const {
    sqlite3_value*& v = values_[column];
    if (v == nullptr) v = sqlite3_column_value(statement_, static_cast<int>(column + 1));
    return v;
  }
  sqlite3_stmt* statement_ = nullptr;
  mutable std::vector<sqlite3_value*> values_;
};

// What every table reader shares during one run.
struct ImportContext {
  std::int64_t server_id = 0;
  sqlite3* db = nullptr;
  std::vector<std::string> notes;
  std::uint64_t blob_bytes = 0;
  Emit emit;

  // Appends a note line: 10,000 lines, then "further notes omitted" once, then nothing.
  void add_note(std::string line);
  // Counts n more accepted bytes unless that takes the total over 256 MiB; a refusal adds the
  // budget note under `context` and returns false.
  bool accept_blob(std::string_view context, std::size_t n);
  // The row is meaningless without this value: absent or malformed adds the skip note and
  // returns false.
  bool require_row_integer(std::string_view context, const Decoded<std::int64_t>& value);
  // A capped text or blob from its value and length columns: over the limit, malformed and a
  // budget refusal get their notes; all of them, and a plain NULL, give nullopt.
  std::optional<std::string> capped_value(std::string_view context, const Cell& value,
                                          const Cell& length, bool as_bytes = false);
  // capped_value of bytes as a view into `value`, which must outlive it.
  std::optional<std::string_view> capped_bytes_view(std::string_view context, const Cell& value,
                                                    const Cell& length);
  // The same, taking the text or bytes out of `value` instead of copying them.
  std::optional<std::string> capped_value(std::string_view context, Cell& value, const Cell& length,
                                          bool as_bytes = false);

  // Reads the server's rows of `table` 32 at a time in rowid order, at most 200,000 of them,
  // calling `row` with the columns after the rowid, which it may take values out of. A rowid that
  // is not an integer above the last one fails the read. Errors are the run's texts.
  Result<void, std::string> read_paged(std::string_view table, std::span<const std::string> columns,
                                       const std::function<void(std::span<Cell>)>& row);
  // read_paged handing each row as the statement holds it, so a reader copies only what it keeps.
  Result<void, std::string> read_paged_rows(std::string_view table,
                                            std::span<const std::string> columns,
                                            const std::function<void(const RowView&)>& row);
};

// Registers the SQL functions the capped expressions use that this SQLite may lack.
Result<void, sql::SqlError> register_functions(sqlite3* db);

}  // namespace marvek::storage::murmur
