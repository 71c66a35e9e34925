#include "storage/history/backfill.hpp"

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "storage/search_text/index.hpp"
#include "storage/search_text/text.hpp"

namespace marvek::storage::history {

namespace {

using sql::Value;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The one mark of a backfill phase: the table holding it ("search_backfill", "search_refresh" or
// "search_reindex", never outside text) and the phase's name in the error.
Result<std::int64_t, StorageError> read_mark(sql::Connection& c, std::string_view table,
                                             std::string_view phase) {
  auto rows = c.query("SELECT below FROM " + std::string(table));
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));
  if (rows->size() != 1 || !sql::as_int((*rows)[0][0])) {
    return fail(StorageError::sql(
        sql::SqlError::sqlite(0, "the search " + std::string(phase) + " mark is missing")));
  }
  return *sql::as_int((*rows)[0][0]);
}

// The next window of search rows below a mark: its lowest id, and whether it was the last (short)
// window. None when no row lies below the mark.
struct SearchWindow {
  std::int64_t first = 0;
  bool last = false;
};
Result<std::optional<SearchWindow>, StorageError> window_below(sql::Connection& c,
                                                               std::int64_t mark) {
  const Value params[] = {mark, kBackfillIndexRows};
  auto window = c.query(
      "SELECT MIN(id), COUNT(*) FROM (SELECT id FROM message_search WHERE id < $1 ORDER BY id "
      "DESC LIMIT $2) batch",
      params);
  if (!window) return fail(StorageError::sql(std::move(window).error()));
  const auto first = window->empty() ? std::nullopt : sql::as_int(window->front()[0]);
  if (!first) return std::optional<SearchWindow>();
  return std::optional(
      SearchWindow{*first, sql::as_int(window->front()[1]).value_or(0) < kBackfillIndexRows});
}

std::string text_of(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

// Search rows for the newest messages that have none. A tombstone gets an empty author and text,
// so a deleted message is not found by its author either. A history whose search rows were
// all missing when the mark was set (the mark is then 1) gets rows at or above the mark: those
// are indexed at once, since the index upkeep takes every row there to be in the index.
Result<bool, StorageError> create_search_rows(sql::Connection& c) {
  const auto sql_error = [](sql::SqlError e) { return StorageError::sql(std::move(e)); };
  auto transaction = sql::Transaction::begin(c).map_error(sql_error);
  if (!transaction) return fail(std::move(transaction).error());
  const Value params[] = {kMax, kBackfillMessages};
  auto rows = c.query(
      "SELECT id, server, author, body, deleted_ms, format, seq FROM messages WHERE id < (SELECT "
      "COALESCE(MIN(id), $1) FROM message_search) ORDER BY id DESC LIMIT $2",
      params);
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));
  if (!rows->empty()) {
    const std::int64_t mark = MARVEK_TRY(read_mark(c, "search_backfill", "backfill"));
    for (const auto& row : *rows) {
      const std::int64_t id = sql::as_int(row[0]).value_or(0);
      const bool tombstone = sql::as_int(row[4]).has_value();
      const std::string author = tombstone ? std::string() : search_text::lower(text_of(row[2]));
      const auto format = sql::as_int(row[5]);
      const std::string text =
          tombstone ? std::string()
                    : search_text::stored_search_text(
                          text_of(row[3]),
                          format ? std::optional(static_cast<std::uint8_t>(*format)) : std::nullopt,
                          sql::as_int(row[6]).has_value());
      MARVEK_TRY_VOID(search_text::insert_search_row(c, id, text_of(row[1]), author, text)
                          .map_error(sql_error));
      if (id >= mark) {
        MARVEK_TRY_VOID(search_text::index_id_range(c, id, id + 1).map_error(sql_error));
      }
    }
  }
  MARVEK_TRY_VOID(transaction->commit().map_error(sql_error));
  return !rows->empty();
}

// Index entries for the highest search rows below the mark, and the mark moved down past them.
Result<bool, StorageError> index_below_mark(sql::Connection& c) {
  const auto sql_error = [](sql::SqlError e) { return StorageError::sql(std::move(e)); };
  auto transaction = sql::Transaction::begin(c).map_error(sql_error);
  if (!transaction) return fail(std::move(transaction).error());
  const std::int64_t mark = MARVEK_TRY(read_mark(c, "search_backfill", "backfill"));
  const auto window = MARVEK_TRY(window_below(c, mark));
  if (!window) return false;  // nothing written: the transaction rolls back
  MARVEK_TRY_VOID(search_text::index_id_range(c, window->first, mark).map_error(sql_error));
  const Value moved[] = {window->first};
  MARVEK_TRY_VOID(c.execute("UPDATE search_backfill SET below = $1", moved).map_error(sql_error));
  MARVEK_TRY_VOID(transaction->commit().map_error(sql_error));
  return true;
}

// New search texts for the markup rows that can hold a tag or an entity, among the next window
// of search rows below the refresh mark, and the mark moved down past what was looked at. Their
// rows were made before a markup body was searched by its plain text; a row whose text is already
// right is left as it is. The window bounds the rows a step reads, and the cap the rows it
// rewrites, whether few rows or many qualify.
Result<bool, StorageError> refresh_markup_rows(sql::Connection& c) {
  const auto sql_error = [](sql::SqlError e) { return StorageError::sql(std::move(e)); };
  auto transaction = sql::Transaction::begin(c).map_error(sql_error);
  if (!transaction) return fail(std::move(transaction).error());
  const std::int64_t mark = MARVEK_TRY(read_mark(c, "search_refresh", "refresh"));
  const auto move_mark = [&](std::int64_t below) -> Result<void, StorageError> {
    const Value moved[] = {below};
    MARVEK_TRY_VOID(c.execute("UPDATE search_refresh SET below = $1", moved).map_error(sql_error));
    return transaction->commit().map_error(sql_error);
  };

  const auto window = MARVEK_TRY(window_below(c, mark));
  if (!window) {
    // Nothing below the mark; the mark goes to the bottom once.
    if (mark > 1) MARVEK_TRY_VOID(move_mark(1));
    return false;
  }

  const Value params[] = {window->first, mark, kBackfillMessages};
  auto rows = c.query(
      "SELECT s.id, s.author, s.visible, m.body FROM message_search s JOIN messages m ON m.id = "
      "s.id WHERE s.id >= $1 AND s.id < $2 AND m.deleted_ms IS NULL AND (m.format = 1 OR "
      "(m.format IS NULL AND m.seq IS NULL)) AND (m.body LIKE '%<%' OR m.body LIKE '%&%') "
      "ORDER BY s.id DESC LIMIT $3",
      params);
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));
  for (const auto& row : *rows) {
    const std::int64_t id = sql::as_int(row[0]).value_or(0);
    const std::string text = search_text::markup_search_text(text_of(row[3]));
    if (text == text_of(row[2])) continue;
    MARVEK_TRY_VOID(
        search_text::refresh_search_row(c, id, text, text_of(row[1])).map_error(sql_error));
  }
  // A full batch may leave qualifying rows lower in the window: the next step starts under it.
  // Otherwise the whole window was looked at, and a short window was the last.
  std::int64_t below = window->first;
  if (std::ssize(*rows) == kBackfillMessages) {
    below = sql::as_int(rows->back()[0]).value_or(window->first);
  } else if (window->last) {
    below = 1;
  }
  MARVEK_TRY_VOID(move_mark(below));
  return true;
}

// PostgreSQL: new documents for the next window of indexed search rows below the reindex mark,
// from their texts' index words, and the mark moved down past the window.
Result<bool, StorageError> rewrite_old_documents(sql::Connection& c) {
  const auto sql_error = [](sql::SqlError e) { return StorageError::sql(std::move(e)); };
  auto transaction = sql::Transaction::begin(c).map_error(sql_error);
  if (!transaction) return fail(std::move(transaction).error());
  const std::int64_t mark = MARVEK_TRY(read_mark(c, "search_reindex", "reindex"));
  const auto window = MARVEK_TRY(window_below(c, mark));
  if (!window) return false;  // nothing written: the transaction rolls back
  MARVEK_TRY_VOID(search_text::rewrite_documents(c, window->first, mark).map_error(sql_error));
  // A short window was the last: nothing is left below it.
  const Value moved[] = {window->last ? std::int64_t{1} : window->first};
  MARVEK_TRY_VOID(c.execute("UPDATE search_reindex SET below = $1", moved).map_error(sql_error));
  MARVEK_TRY_VOID(transaction->commit().map_error(sql_error));
  return true;
}

}  // namespace

Result<bool, StorageError> backfill_search_step(sql::Connection& connection) {
  if (MARVEK_TRY(create_search_rows(connection))) return true;
  if (MARVEK_TRY(index_below_mark(connection))) return true;
  if (MARVEK_TRY(refresh_markup_rows(connection))) return true;
  if (connection.backend() != sql::Backend::Postgres) return false;
  return rewrite_old_documents(connection);
}

}  // namespace marvek::storage::history
