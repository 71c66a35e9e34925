#pragma once

// Upkeep of the search rows and their full-text entries, run inside the caller's transaction.
// Nothing in the database keeps them in step with the messages: every write path calls these.
// A search row counts as indexed exactly when its id is at or above the backfill mark `below`;
// on SQLite an FTS5 entry is removed only by handing it the exact text it was built from, which
// is always the row's `visible` column.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::search_text {

// Adds the search row of a new message; PostgreSQL's document stays NULL until indexed.
Result<void, sql::SqlError> insert_search_row(sql::Connection& connection, std::int64_t id,
                                              std::string_view server, std::string_view author,
                                              std::string_view text);

// Indexes the search rows with first <= id < end. PostgreSQL's document of a row is made from
// the words SQLite's index makes of its text (`document_words`), not from the text itself.
Result<void, sql::SqlError> index_id_range(sql::Connection& connection, std::int64_t first,
                                           std::int64_t end);

// PostgreSQL only: makes the documents of the indexed search rows with first <= id < end again,
// from their texts' words.
Result<void, sql::SqlError> rewrite_documents(sql::Connection& connection, std::int64_t first,
                                              std::int64_t end);

// Gives an existing search row new values and rebuilds its index entry when it has one. A
// message without a search row (not yet backfilled) is left alone.
Result<void, sql::SqlError> refresh_search_row(sql::Connection& connection, std::int64_t id,
                                               std::string_view text, std::string_view author);

// Removes a search row and its index entry; the caller deletes the message afterwards.
Result<void, sql::SqlError> remove_search_row(sql::Connection& connection, std::int64_t id);

}  // namespace marvek::storage::search_text
