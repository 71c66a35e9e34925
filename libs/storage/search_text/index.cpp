/*
 * Keeps the rows of `message_search` and their full-text entries in step on two backends. On
 * SQLite an entry lives in the separate table `message_fts`; on PostgreSQL it is the row's own
 * `document` column. Refreshing and removing both start by reading the stored text: without a row
 * there is nothing to do, and SQLite needs that text to take the old entry out. The first error
 * ends a call at once, leaving earlier statements for the caller's transaction to undo.
 */
#include "storage/search_text/index.hpp"

#include <fmt/format.h>

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/search_text/words.hpp"
#include "storage/sql/postgres.hpp"

namespace marvek::storage::search_text {

namespace {

using sql::Backend;
using sql::Value;

// No value means there is no such row, which callers take as the end of their work. A row whose
// column holds no string gives an empty text instead, so the two cases stay apart.
Result<std::optional<std::string>, sql::SqlError> old_text(sql::Connection& connection,
                                                           std::int64_t id) {
  const Value params[] = {id};
  auto rows =
      MARVEK_TRY(connection.query("SELECT visible FROM message_search WHERE id = $1", params));
  if (rows.empty()) return std::optional<std::string>();
  if (auto* text = std::get_if<std::string>(&rows[0][0])) return std::optional(std::move(*text));
  return std::optional<std::string>(std::string());
}

// With a mark of 100, id 100 is indexed and id 99 is not. A missing, repeated or non-integer mark
// is an error, since a wrong guess would either remove an entry that was never added or leave a
// stale one behind.
Result<bool, sql::SqlError> indexed(sql::Connection& connection, std::int64_t id) {
  auto rows = MARVEK_TRY(connection.query("SELECT below FROM search_backfill"));
  if (rows.size() != 1 || !sql::as_int(rows[0][0])) {
    return fail(sql::SqlError::sqlite(0, "the search backfill mark is missing"));
  }
  return id >= *sql::as_int(rows[0][0]);
}

// FTS5 cuts `text` into words again to find what to remove, so the caller must read it before
// overwriting the row.
Result<void, sql::SqlError> delete_entry(sql::Connection& connection, std::int64_t id,
                                         const std::string& text) {
#ifndef NDEBUG
  // Deleting an entry that was never added corrupts an external-content index.
  {
    const Value check[] = {id};
    // FTS5 keeps one docsize row for each indexed rowid, so exactly one row shows that the entry
    // exists.
    auto entry = connection.query("SELECT id FROM message_fts_docsize WHERE id = $1", check);
    assert(entry && entry->size() == 1);
  }
#endif
  const Value params[] = {id, text};
  MARVEK_TRY_VOID(connection.execute(
      "INSERT INTO message_fts (message_fts, rowid, visible) VALUES ('delete', $1, $2)", params));
  return {};
}

// A batch of rows goes to the server in pieces of about this much text (a longer row alone), so
// that a batch of long messages is never held at once.
constexpr std::int64_t kDocumentPieceBytes = 1 << 20;

// PostgreSQL: the documents of the search rows first <= id < end (only those that have one when
// `indexed_only`), made from their texts' index words.
Result<void, sql::SqlError> write_documents(sql::Connection& connection, std::int64_t first,
                                            std::int64_t end, bool indexed_only) {
  const std::string_view only = indexed_only ? " AND document IS NOT NULL" : "";
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;  // inclusive id bounds
  // A single id skips the size query. Its row may be missing, which the empty check below handles.
  if (end - first == 1) {
    pieces.emplace_back(first, first);
  } else {
    const Value range[] = {first, end};
    const auto sizes = MARVEK_TRY(connection.query(
        fmt::format("SELECT id, octet_length(visible) FROM message_search WHERE id >= $1 AND id "
                    "< $2{} ORDER BY id",
                    only),
        range));
    std::int64_t bytes = 0;
    for (const auto& row : sizes) {
      const std::int64_t id = sql::as_int(row[0]).value_or(0);
      const std::int64_t size = sql::as_int(row[1]).value_or(0);
      // Sizes of 600000, 300000 and 500000 bytes give two pieces: the first two make 900000, and
      // the third would pass 1048576. A row over the limit fills its piece, so the next row opens
      // another.
      if (pieces.empty() || bytes + size > kDocumentPieceBytes) {
        pieces.emplace_back(id, id);
        bytes = 0;
      }
      // The upper bound follows the last id taken, which relies on the ascending order of the
      // query. Gaps between ids do no harm.
      pieces.back().second = id;
      bytes += size;
    }
  }
  for (const auto& [low, high] : pieces) {
    const Value range[] = {low, high};
    auto rows = MARVEK_TRY(connection.query(
        fmt::format("SELECT id, visible FROM message_search WHERE id >= $1 AND id <= $2{}", only),
        range));
    if (rows.empty()) continue;
    // An array literal such as {7,8,12}. `unnest` pairs ids and documents by position, so each row
    // must add exactly one to both.
    std::string ids = "{";
    std::vector<std::string> documents;
    documents.reserve(rows.size());
    for (auto& row : rows) {
      if (documents.size() > 0) ids += ',';
      ids += fmt::format("{}", sql::as_int(row[0]).value_or(0));
      const auto* text = std::get_if<std::string>(&row[1]);
      documents.push_back(MARVEK_TRY(document_words(text != nullptr ? *text : std::string())));
    }
    ids += '}';
    const Value params[] = {std::move(ids), sql::postgres_text_array(documents)};
    // The 'simple' configuration neither stems words nor drops stop words, so the index keeps them
    // as the tokenizer made them.
    MARVEK_TRY_VOID(connection.execute(
        "UPDATE message_search AS s SET document = to_tsvector('simple', w.words) FROM "
        "unnest($1::bigint[], $2::text[]) AS w(id, words) WHERE s.id = w.id",
        params));
  }
  return {};
}

}  // namespace

// On SQLite this adds no FTS5 entry. A row at or above the mark also needs `index_id_range` before
// it is refreshed or removed, because those calls expect its entry to exist.
Result<void, sql::SqlError> insert_search_row(sql::Connection& connection, std::int64_t id,
                                              std::string_view server, std::string_view author,
                                              std::string_view text) {
  const Value params[] = {id, std::string(server), std::string(author), std::string(text)};
  MARVEK_TRY_VOID(connection.execute(
      "INSERT INTO message_search (id, server, author, visible) VALUES ($1, $2, $3, $4)", params));
  return {};
}

// One message is the range id to id + 1, and an empty range does nothing. On SQLite a range must
// not cover rows that already have entries; on PostgreSQL a repeat just overwrites the documents.
Result<void, sql::SqlError> index_id_range(sql::Connection& connection, std::int64_t first,
                                           std::int64_t end) {
  if (connection.backend() == Backend::Postgres) {
    return write_documents(connection, first, end, false);
  }
  const Value params[] = {first, end};
  MARVEK_TRY_VOID(connection.execute(
      "INSERT INTO message_fts (rowid, visible) SELECT id, visible FROM message_search "
      "WHERE id >= $1 AND id < $2",
      params));
  return {};
}

Result<void, sql::SqlError> refresh_search_row(sql::Connection& connection, std::int64_t id,
                                               std::string_view text, std::string_view author) {
  auto old = MARVEK_TRY(old_text(connection, id));
  if (!old) return {};
  if (connection.backend() == Backend::Postgres) {
    const Value params[] = {id, std::string(text), std::string(author),
                            MARVEK_TRY(document_words(text))};
    // The CASE sees the document from before the update. NULL stays NULL, so a row still waiting
    // to be indexed does not pass for an indexed one.
    MARVEK_TRY_VOID(connection.execute(
        "UPDATE message_search SET visible = $2, author = $3, document = CASE WHEN document IS "
        "NULL THEN NULL ELSE to_tsvector('simple', $4::text) END WHERE id = $1",
        params));
    return {};
  }
  const Value params[] = {id, std::string(text), std::string(author)};
  const bool in_index = MARVEK_TRY(indexed(connection, id));
  // When "red fox" becomes "red hen", the entry must go with "red fox"; given the new text, "fox"
  // would still find the row.
  if (in_index) MARVEK_TRY_VOID(delete_entry(connection, id, *old));
  MARVEK_TRY_VOID(connection.execute(
      "UPDATE message_search SET visible = $2, author = $3 WHERE id = $1", params));
  // A row below the mark gets only its new values, and later indexing reads those.
  if (in_index) {
    const Value entry[] = {id, std::string(text)};
    MARVEK_TRY_VOID(
        connection.execute("INSERT INTO message_fts (rowid, visible) VALUES ($1, $2)", entry));
  }
  return {};
}

// There is no backend check here, so the caller must know that it is on PostgreSQL.
Result<void, sql::SqlError> rewrite_documents(sql::Connection& connection, std::int64_t first,
                                              std::int64_t end) {
  return write_documents(connection, first, end, true);
}

Result<void, sql::SqlError> remove_search_row(sql::Connection& connection, std::int64_t id) {
  auto old = MARVEK_TRY(old_text(connection, id));
  if (!old) return {};
  // The mark is read on SQLite alone; on PostgreSQL the document disappears with its row.
  if (connection.backend() == Backend::Sqlite && MARVEK_TRY(indexed(connection, id))) {
    MARVEK_TRY_VOID(delete_entry(connection, id, *old));
  }
  const Value params[] = {id};
  MARVEK_TRY_VOID(connection.execute("DELETE FROM message_search WHERE id = $1", params));
  return {};
}

}  // namespace marvek::storage::search_text
