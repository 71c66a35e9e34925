#include "storage/search_text/index.hpp"

#include <cassert>
#include <optional>
#include <string>

namespace marvek::storage::search_text {

namespace {

using sql::Backend;
using sql::Value;

Result<std::optional<std::string>, sql::SqlError> old_text(sql::Connection& connection,
                                                           std::int64_t id) {
  const Value params[] = {id};
  auto rows =
      MARVEK_TRY(connection.query("SELECT visible FROM message_search WHERE id = $1", params));
  if (rows.empty()) return std::optional<std::string>();
  if (auto* text = std::get_if<std::string>(&rows[0][0])) return std::optional(std::move(*text));
  return std::optional<std::string>(std::string());
}

Result<bool, sql::SqlError> indexed(sql::Connection& connection, std::int64_t id) {
  auto rows = MARVEK_TRY(connection.query("SELECT below FROM search_backfill"));
  if (rows.size() != 1 || !sql::as_int(rows[0][0])) {
    return fail(sql::SqlError::sqlite(0, "the search backfill mark is missing"));
  }
  return id >= *sql::as_int(rows[0][0]);
}

Result<void, sql::SqlError> delete_entry(sql::Connection& connection, std::int64_t id,
                                         const std::string& text) {
#ifndef NDEBUG
  // Deleting an entry that was never added corrupts an external-content index.
  {
    const Value check[] = {id};
    auto entry = connection.query("SELECT id FROM message_fts_docsize WHERE id = $1", check);
    assert(entry && entry->size() == 1);
  }
#endif
  const Value params[] = {id, text};
  MARVEK_TRY_VOID(connection.execute(
      "INSERT INTO message_fts (message_fts, rowid, visible) VALUES ('delete', $1, $2)", params));
  return {};
}

}  // namespace

Result<void, sql::SqlError> insert_search_row(sql::Connection& connection, std::int64_t id,
                                              std::string_view server, std::string_view author,
                                              std::string_view text) {
  const Value params[] = {id, std::string(server), std::string(author), std::string(text)};
  MARVEK_TRY_VOID(connection.execute(
      "INSERT INTO message_search (id, server, author, visible) VALUES ($1, $2, $3, $4)", params));
  return {};
}

Result<void, sql::SqlError> index_id_range(sql::Connection& connection, std::int64_t first,
                                           std::int64_t end) {
  const Value params[] = {first, end};
  MARVEK_TRY_VOID(connection.execute(
      connection.backend() == Backend::Sqlite
          ? "INSERT INTO message_fts (rowid, visible) SELECT id, visible FROM message_search "
            "WHERE id >= $1 AND id < $2"
          : "UPDATE message_search SET document = to_tsvector('simple', visible) "
            "WHERE id >= $1 AND id < $2",
      params));
  return {};
}

Result<void, sql::SqlError> refresh_search_row(sql::Connection& connection, std::int64_t id,
                                               std::string_view text, std::string_view author) {
  auto old = MARVEK_TRY(old_text(connection, id));
  if (!old) return {};
  const Value params[] = {id, std::string(text), std::string(author)};
  if (connection.backend() == Backend::Postgres) {
    MARVEK_TRY_VOID(connection.execute(
        "UPDATE message_search SET visible = $2, author = $3, document = CASE WHEN document IS "
        "NULL THEN NULL ELSE to_tsvector('simple', $2::text) END WHERE id = $1",
        params));
    return {};
  }
  const bool in_index = MARVEK_TRY(indexed(connection, id));
  if (in_index) MARVEK_TRY_VOID(delete_entry(connection, id, *old));
  MARVEK_TRY_VOID(connection.execute(
      "UPDATE message_search SET visible = $2, author = $3 WHERE id = $1", params));
  if (in_index) {
    const Value entry[] = {id, std::string(text)};
    MARVEK_TRY_VOID(
        connection.execute("INSERT INTO message_fts (rowid, visible) VALUES ($1, $2)", entry));
  }
  return {};
}

Result<void, sql::SqlError> remove_search_row(sql::Connection& connection, std::int64_t id) {
  auto old = MARVEK_TRY(old_text(connection, id));
  if (!old) return {};
  if (connection.backend() == Backend::Sqlite && MARVEK_TRY(indexed(connection, id))) {
    MARVEK_TRY_VOID(delete_entry(connection, id, *old));
  }
  const Value params[] = {id};
  MARVEK_TRY_VOID(connection.execute("DELETE FROM message_search WHERE id = $1", params));
  return {};
}

}  // namespace marvek::storage::search_text
