/*
 * Turns rows of a SQLite file into typed values under fixed limits, with each refused value
 * costing a note instead of the run. The expression builders put the size test into the SELECT
 * itself, and read_paged_rows runs such a list page by page, handing out a RowView that is either
 * read in place or copied into Cells by read_paged. The read_ and take_ decoders then turn a Cell
 * into a value, "absent" or "malformed", and the capped_ methods of ImportContext turn that
 * outcome into an optional plus a note. The notes and the running blob total live in the
 * ImportContext, so they add up across the tables read with it. On a SQLite without octet_length,
 * register_functions has to run on the connection before a capped expression is prepared.
 */
#include "storage/murmur/context.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.hpp"

namespace marvek::storage::murmur {

namespace {

// The code point starting at text[at] and its length, for valid UTF-8.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1};
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
  // four bytes. For E2 80 83 the lead gives 2, and the two continuation bytes make it 0x80 and
  // then 0x2003. Nothing here checks bounds, so callers validate the text first.
  char32_t c = b & (0x3F >> (n - 1));
  for (std::size_t i = 1; i < n; ++i)
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, n};
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Takes an optional sign and decimal digits with white space around them, and nothing else: " +42
// " gives 42, while "42x", "4.0" and a number beyond 64 bits give nullopt.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  text = trim_space(text);
  // from_chars accepts a leading minus but no plus, so the plus is dropped by hand. The second
  // test is needed because "+-5" would otherwise go on as "-5" and parse.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it can't use, so the end pointer has to be
  // compared as well; "12abc" would otherwise read as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives the fewest digits that read back as the same double, without an exponent: 3.0 becomes "3"
// and 1e21 becomes a 1 with 21 zeros. The largest finite doubles need 309 digits and the tiniest a
// little over 320 characters, so 400 bytes hold them.
std::string shortest_decimal(double value) {
  std::array<char, 400> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer.data(), end);
}

// Folds only A to Z; other bytes, including those of multi-byte characters, must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Returns a view into the caller's text, so that text must outlive the result. The validity check
// comes first because code_point_at reads continuation bytes without looking at the length.
std::string_view trim_space(std::string_view text) {
  if (!is_valid_utf8(text)) return text;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, n] = code_point_at(text, begin);
    if (!is_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back over continuation bytes (10xxxxxx) to the lead byte, so that a multi-byte space
    // such as U+3000 is tested and removed whole.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_space(code_point_at(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

Decoded<std::int64_t> read_integer(const Cell& cell) {
  using D = Decoded<std::int64_t>;
  if (std::holds_alternative<std::nullptr_t>(cell)) return D::absent();
  if (const auto* n = std::get_if<std::int64_t>(&cell)) return D::of(*n);
  if (const auto* r = std::get_if<double>(&cell)) {
    // Below 9e15, which is under 2^53, a double holds each whole number exactly and the cast can't
    // overflow. 3.0 becomes 3; 3.5 and NaN fail the trunc comparison, and infinity fails the range
    // test.
    if (std::trunc(*r) == *r && std::fabs(*r) < 9e15) return D::of(static_cast<std::int64_t>(*r));
    return D::malformed();
  }
  if (const auto* t = std::get_if<std::string>(&cell)) {
    if (auto value = parse_integer(*t)) return D::of(*value);
    return D::malformed();
  }
  return D::malformed();
}

// Numbers are accepted and written out as decimal text, and a blob counts as text when its bytes
// are valid UTF-8.
Decoded<std::string> read_text(const Cell& cell) {
  using D = Decoded<std::string>;
  if (std::holds_alternative<std::nullptr_t>(cell)) return D::absent();
  if (const auto* n = std::get_if<std::int64_t>(&cell)) return D::of(std::to_string(*n));
  if (const auto* r = std::get_if<double>(&cell)) return D::of(shortest_decimal(*r));
  const std::string& bytes = std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell)
                                                                       : std::get<Blob>(cell).bytes;
  if (!is_valid_utf8(bytes)) return D::malformed();
  return D::of(bytes);
}

// Tries the words first and falls back to the integer rules, where any non-zero number is true: "
// TRUE " and 2 give true, "0" gives false, and "yes" or 0.5 is malformed.
Decoded<bool> read_boolean(const Cell& cell) {
  using D = Decoded<bool>;
  if (std::holds_alternative<std::nullptr_t>(cell)) return D::absent();
  if (const auto text = read_text(cell); text.has_value()) {
    const std::string_view word = trim_space(text.value);
    if (equals_ascii_nocase(word, "true")) return D::of(true);
    if (equals_ascii_nocase(word, "false")) return D::of(false);
  }
  const auto n = read_integer(cell);
  if (!n.has_value()) return n.outcome == Outcome::Absent ? D::absent() : D::malformed();
  return D::of(n.value != 0);
}

Decoded<double> read_float(const Cell& cell) {
  using D = Decoded<double>;
  if (std::holds_alternative<std::nullptr_t>(cell)) return D::absent();
  if (const auto* n = std::get_if<std::int64_t>(&cell)) return D::of(static_cast<double>(*n));
  if (const auto* r = std::get_if<double>(&cell)) return D::of(*r);
  if (const auto* t = std::get_if<std::string>(&cell)) {
    if (!is_valid_utf8(*t)) return D::malformed();
    std::string_view text = trim_space(*t);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return D::malformed();
    }
    return D::of(value);
  }
  return D::malformed();
}

// Text passes without a UTF-8 check, since the caller wants raw bytes; numbers are malformed here,
// although read_text would accept them.
Decoded<std::string> read_bytes(const Cell& cell) {
  using D = Decoded<std::string>;
  if (std::holds_alternative<std::nullptr_t>(cell)) return D::absent();
  if (const auto* t = std::get_if<std::string>(&cell)) return D::of(*t);
  if (const auto* b = std::get_if<Blob>(&cell)) return D::of(b->bytes);
  return D::malformed();
}

// Moves from a text or blob cell only; NULL and numbers own no string and go through read_text.
// Validation comes before the move, so a malformed cell keeps its content, while a cell read
// successfully must not be read again for its value.
Decoded<std::string> take_text(Cell& cell) {
  using D = Decoded<std::string>;
  std::string* bytes = std::get_if<std::string>(&cell);
  if (bytes == nullptr) {
    if (auto* blob = std::get_if<Blob>(&cell)) bytes = &blob->bytes;
  }
  if (bytes == nullptr) return read_text(cell);
  if (!is_valid_utf8(*bytes)) return D::malformed();
  return D::of(std::move(*bytes));
}

Decoded<std::string> take_bytes(Cell& cell) {
  using D = Decoded<std::string>;
  if (auto* t = std::get_if<std::string>(&cell)) return D::of(std::move(*t));
  if (auto* b = std::get_if<Blob>(&cell)) return D::of(std::move(b->bytes));
  return read_bytes(cell);
}

namespace {

// The bytes of a value. A blob's length() comes from its record header without reading the
// blob, so an oversized texture never has to fit in memory to be refused.
std::string byte_length(std::string_view column) {
  return fmt::format("(CASE WHEN typeof({0}) = 'blob' THEN length({0}) ELSE octet_length({0}) END)",
                     column);
}

}  // namespace

// An oversized value comes back as NULL, so the decoders report it as absent, just like a real
// NULL. Where the two must be told apart, capped_expr_with_length is the one to use. The column
// goes into the SQL as written, without quoting.
std::string capped_expr(std::string_view column) {
  return fmt::format("CASE WHEN {1} <= 64 THEN {0} END", column, byte_length(column));
}

// The length is tested on the stored value and the cast happens only after that, so an oversized
// value is never converted.
std::string capped_text_expr(std::string_view column) {
  return fmt::format("CASE WHEN {1} <= 64 THEN CAST({0} AS TEXT) END", column, byte_length(column));
}

// Yields two result columns, the value and its length, so later columns shift by one. With a limit
// of 100, a 150-byte value gives NULL and 150, while a stored NULL gives NULL and NULL;
// capped_outcome relies on that difference.
std::string capped_expr_with_length(std::string_view column, std::size_t limit) {
  return fmt::format("CASE WHEN {2} <= {1} THEN {0} END, {2}", column, limit, byte_length(column));
}

void Statement::Finalize::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

Result<Statement, sql::SqlError> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) {
    return fail(sql::SqlError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
  }
  // SQLite reports success with a null statement for SQL that is empty or only a comment. Making
  // that an error here means that a Statement returned by prepare always holds a real handle.
  if (statement == nullptr) return fail(sql::SqlError::sqlite(SQLITE_MISUSE, "empty statement"));
  return Statement(db, statement);
}

Result<std::vector<CellRow>, sql::SqlError> Statement::run(std::span<const sql::Value> params,
                                                           std::size_t max_rows) {
  std::vector<CellRow> rows;
  const std::size_t n = MARVEK_TRY(run_into(params, rows, max_rows));
  rows.resize(n);
  return rows;
}

namespace {

// Stores the bytes in the cell, reusing the string it already holds when it is of that kind.
template <class Kind>
void put_bytes(Cell& cell, const char* data, std::size_t size) {
  // SQLite gives a null pointer for a zero-length blob; it is stored as an empty Blob, not as a
  // NULL cell.
  const std::string_view bytes =
      data == nullptr ? std::string_view() : std::string_view(data, size);
  if constexpr (std::is_same_v<Kind, Blob>) {
    if (auto* blob = std::get_if<Blob>(&cell)) {
      blob->bytes.assign(bytes);
    } else {
      cell.emplace<Blob>(Blob{std::string(bytes)});
    }
  } else {
    if (auto* text = std::get_if<std::string>(&cell)) {
      text->assign(bytes);
    } else {
      cell.emplace<std::string>(bytes);
    }
  }
}

void fetch_value(sqlite3_value* value, Cell& cell) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      cell = std::int64_t{sqlite3_value_int64(value)};
      break;
    case SQLITE_FLOAT:
      cell = sqlite3_value_double(value);
      break;
    case SQLITE_TEXT: {
      // The text call has to come before the size call: it may convert the value to UTF-8, and the
      // size must be that of the converted bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      put_bytes<std::string>(cell, text, size);
      break;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      put_bytes<Blob>(cell, data, size);
      break;
    }
    default:
      cell = nullptr;
  }
}

void fetch_cell(sqlite3_stmt* statement, int c, Cell& cell) {
  fetch_value(sqlite3_column_value(statement, c), cell);
}

}  // namespace

void RowView::fetch(std::size_t column, Cell& cell) const { fetch_value(value(column), cell); }

Result<std::size_t, sql::SqlError> Statement::run_into(std::span<const sql::Value> params,
                                                       std::vector<CellRow>& rows,
                                                       std::size_t max_rows) {
  sqlite3_stmt* statement = statement_.get();
  // A statement that has been stepped refuses new bindings until it is reset, and a reset keeps
  // the old bindings. Both calls are needed, or a shorter parameter list would silently run with
  // values of the previous call.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  const auto error = [&] {
    return sql::SqlError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
  };
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers $-names by first appearance, not by the digits in them, so a query must
    // mention $1, $2 and so on in that order for this index to reach the intended one.
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(statement, index, *n);
    } else if (const auto* t = std::get_if<std::string>(&params[i])) {
      // SQLITE_TRANSIENT makes SQLite copy the text. The binding stays in place after this method
      // returns, when the caller's params may be gone.
      rc = sqlite3_bind_text64(statement, index, t->data(), t->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) return fail(error());
  }
  std::size_t fetched = 0;
  while (fetched < max_rows) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // The error is read before the reset, because the reset is itself a call on the connection
      // and can change its error state.
      auto failure = error();
      sqlite3_reset(statement);
      return fail(std::move(failure));
    }
    const int columns = sqlite3_column_count(statement);
    // Grows the vector only past its old size; otherwise the old row and its strings are
    // overwritten. Entries from the returned count onwards are leftovers of an earlier call and
    // must not be read.
    if (fetched == rows.size()) rows.emplace_back();
    CellRow& row = rows[fetched++];
    row.resize(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) fetch_cell(statement, c, row[static_cast<std::size_t>(c)]);
  }
  // Reaching max_rows leaves the statement in the middle of its result, so it is reset here to end
  // the read. The cells are copies and stay valid.
  sqlite3_reset(statement);
  return fetched;
}

// The size of the list is the only state: the marker line takes it from 10,000 to 10,001, which
// neither branch matches, so later lines are dropped.
void ImportContext::add_note(std::string line) {
  if (notes.size() < kNoteLines) {
    notes.push_back(std::move(line));
  } else if (notes.size() == kNoteLines) {
    notes.emplace_back(kNotesOmitted);
  }
}

bool ImportContext::accept_blob(std::string_view context, std::size_t n) {
  // A size over the whole budget, or a sum that would wrap around, becomes UINT64_MAX and fails
  // the test below. A refusal leaves the total alone: at 268,435,000 bytes, 1,000 more are
  // refused, yet a later 456 still fit exactly.
  const std::uint64_t sum =
      n > kBlobBudget || blob_bytes + n < blob_bytes ? UINT64_MAX : blob_bytes + n;
  if (sum > kBlobBudget) {
    add_note(fmt::format("{}: over the import's total of 256 MiB of blobs; ignored", context));
    return false;
  }
  blob_bytes = sum;
  return true;
}

bool ImportContext::require_row_integer(std::string_view context,
                                        const Decoded<std::int64_t>& value) {
  if (value.has_value()) return true;
  add_note(fmt::format("{}: {}, row skipped", context,
                       value.outcome == Outcome::Absent ? "missing" : "malformed"));
  return false;
}

namespace {

// Expects `length` to be the second column of capped_expr_with_length. An absent value with a
// length was cut off by the limit and gets a note; without one it was a plain NULL and passes
// silently. Only a value that decoded well is charged to the blob budget.
std::optional<std::string> capped_outcome(ImportContext& context, std::string_view where,
                                          Decoded<std::string> decoded, const Cell& length) {
  if (decoded.outcome == Outcome::Absent) {
    if (const auto n = read_integer(length); n.has_value()) {
      context.add_note(fmt::format("{}: {} bytes, over the limit; ignored", where, n.value));
    }
    return std::nullopt;
  }
  if (decoded.outcome == Outcome::Malformed) {
    context.add_note(fmt::format("{}: malformed, ignored", where));
    return std::nullopt;
  }
  if (!context.accept_blob(where, decoded.value.size())) return std::nullopt;
  return std::move(decoded.value);
}

}  // namespace

std::optional<std::string> ImportContext::capped_value(std::string_view context, const Cell& value,
                                                       const Cell& length, bool as_bytes) {
  return capped_outcome(*this, context, as_bytes ? read_bytes(value) : read_text(value), length);
}

// Charges the budget as capped_value does but copies nothing. Text is accepted as raw bytes,
// without a UTF-8 check.
std::optional<std::string_view> ImportContext::capped_bytes_view(std::string_view context,
                                                                 const Cell& value,
                                                                 const Cell& length) {
  const std::string* bytes = std::get_if<std::string>(&value);
  if (bytes == nullptr) {
    if (const auto* blob = std::get_if<Blob>(&value)) bytes = &blob->bytes;
  }
  if (bytes == nullptr) {
    // NULL or a number: never a value, only its notes.
    (void)capped_outcome(*this, context, read_bytes(value), length);
    return std::nullopt;
  }
  if (!accept_blob(context, bytes->size())) return std::nullopt;
  return std::string_view(*bytes);
}

// Chosen over the const overload whenever the cell passed is not const. The string leaves the cell
// even if the budget then refuses it.
std::optional<std::string> ImportContext::capped_value(std::string_view context, Cell& value,
                                                       const Cell& length, bool as_bytes) {
  return capped_outcome(*this, context, as_bytes ? take_bytes(value) : take_text(value), length);
}

Result<void, std::string> ImportContext::read_paged(
    std::string_view table, std::span<const std::string> columns,
    const std::function<void(std::span<Cell>)>& row) {
  // One row of cells serves the whole read. The handler may move strings out because each cell is
  // fetched again for the next row, but it must not keep the span.
  CellRow cells;
  return read_paged_rows(table, columns, [&](const RowView& view) {
    cells.resize(view.size());
    for (std::size_t c = 0; c < view.size(); ++c) view.fetch(c, cells[c]);
    row(cells);
  });
}

Result<void, std::string> ImportContext::read_paged_rows(
    std::string_view table, std::span<const std::string> columns,
    const std::function<void(const RowView&)>& row) {
  std::string list;
  // Each entry is pasted in as SQL and may expand to more than one result column, as
  // capped_expr_with_length does.
  for (const auto& column : columns) list += ", " + column;
  const std::string sql = fmt::format(
      "SELECT rowid{} FROM {} WHERE server_id = $1 AND rowid > $2 ORDER BY rowid LIMIT $3", list,
      table);
  auto prepared = Statement::prepare(db, sql);
  if (!prepared) return fail(fmt::format("reading {}: {}", table, prepared.error().message()));
  sqlite3_stmt* statement = prepared->handle();
  const auto failure = [&] {
    return fail(fmt::format(
        "reading {}: {}", table,
        sql::SqlError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)).message()));
  };
  const int count = sqlite3_column_count(statement);
  RowView view;
  view.statement_ = statement;
  // Sized from the statement's real column count, not from `columns`, less one for the leading
  // rowid.
  view.values_.resize(count > 0 ? static_cast<std::size_t>(count - 1) : 0);
  // Paging resumes after the last rowid seen instead of using an offset, so later pages don't step
  // over the rows already read. Starting at the lowest integer brings in negative rowids too.
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  std::uint64_t taken = 0;
  for (;;) {
    sqlite3_reset(statement);
    if (sqlite3_bind_int64(statement, 1, server_id) != SQLITE_OK ||
        sqlite3_bind_int64(statement, 2, last) != SQLITE_OK ||
        sqlite3_bind_int64(statement, 3, std::int64_t{kPageRows}) != SQLITE_OK) {
      return failure();
    }
    std::size_t fetched = 0;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        auto error = failure();
        sqlite3_reset(statement);
        return error;
      }
      ++fetched;
      Decoded<std::int64_t> rowid = Decoded<std::int64_t>::absent();
      if (count > 0) {
        // One column_value call instead of column_type and column_int64, each as dear.
        sqlite3_value* const id = sqlite3_column_value(statement, 0);
        rowid = sqlite3_value_type(id) == SQLITE_INTEGER
                    ? Decoded<std::int64_t>::of(sqlite3_value_int64(id))
                    : read_integer([&] {
                        Cell cell;
                        fetch_cell(statement, 0, cell);
                        return cell;
                      }());
      }
      // A table may declare a column of its own named rowid, which then shadows the real one; its
      // text values sort above every integer, so the same page would come back until the row
      // limit. The paging is sound only while each row's id is above the last one.
      if (!rowid.has_value() || rowid.value <= last) {
        return fail(fmt::format("reading {}: no rowid", table));
      }
      last = rowid.value;
      // Tested before counting, so the note appears only when a 200,001st row really exists; a
      // table of exactly 200,000 rows ends without one. Stopping here still counts as success, and
      // the rows already handed over stand.
      if (taken == kTableRows) {
        add_note(fmt::format("{}: more than 200000 rows; the rest is ignored", table));
        sqlite3_reset(statement);
        return {};
      }
      ++taken;
      // The cached pointers belong to the previous row and are no longer valid after a step.
      // Clearing them makes RowView::value ask the statement again.
      std::fill(view.values_.begin(), view.values_.end(), nullptr);
      row(view);
    }
    sqlite3_reset(statement);
    // A page that isn't full is the last one: 70 rows come as 32, 32 and 6. With 64 rows a third,
    // empty query is needed to find the end.
    if (fetched != kPageRows) return {};
  }
}

namespace {

// octet_length(X) as SQLite 3.43 defines it: the bytes of X's text form (of a blob, its bytes);
// NULL for NULL.
void octet_length(sqlite3_context* context, int, sqlite3_value** values) {
  // NULL needs its own branch: a length of 0 would make capped_outcome report a plain NULL as a
  // value over the limit.
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // For a number SQLite first makes the text form, so 12345 counts as 5 bytes and 1.5 as 3.
  sqlite3_result_int64(context, sqlite3_value_bytes(values[0]));
}

}  // namespace

// The function belongs to this one connection, so each connection that runs capped expressions
// needs its own call. Where SQLite has a built-in octet_length, this one takes its place there.
Result<void, sql::SqlError> register_functions(sqlite3* db) {
  const int rc = sqlite3_create_function_v2(db, "octet_length", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, octet_length, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return fail(sql::SqlError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
  }
  return {};
}

}  // namespace marvek::storage::murmur
