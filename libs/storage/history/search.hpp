#pragma once

// The history search: messages of some servers (optionally one channel) whose visible text holds
// every word of a query, ranked by length and age, and a `from:` prefix filter on the author.
// Pages continue through a keyset cursor of (reference time, score, id), so every page of one
// search ranks against the same time and no hit repeats.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/search.hpp"
#include "ipc/records/history.hpp"
#include "ipc/storage/history_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/connection.hpp"
#include "storage/sql/postgres.hpp"

namespace marvek::storage::history {

inline constexpr std::size_t kMaxQueryBytes = 512;
inline constexpr std::size_t kMaxSearchServers = 64;
inline constexpr std::size_t kMaxSearchHits = 100;

// A LIKE pattern (escape character backslash) matching every text that begins with `name`.
std::string like_prefix_pattern(std::string_view name);
// An FTS5 MATCH expression: each phrase as a quoted FTS5 phrase, implicitly AND-ed, the last one
// a prefix phrase when the query's last word may be incomplete.
std::string fts_match_expression(const core::search::SearchQuery& query);
// A to_tsquery expression: each word quoted, the words of a phrase joined by "<->", the phrases
// by "&". No phrases give the empty text.
std::string tsquery_expression(const core::search::SearchQuery& query);
// A JSON array of the texts, for SQLite's json_each.
std::string json_text_array(std::span<const std::string> texts);
// A PostgreSQL array literal of the texts, every element quoted.
using sql::postgres_text_array;

// Whether some messages are not searchable yet: either backfill phase has work left.
Result<bool, StorageError> search_indexing(sql::Connection& connection);

// One page of hits. `now_ms` (the wall clock in milliseconds) is the reference time of a first
// page; a cursor brings its own.
Result<ipc::storage::reply::SearchPage, StorageError> search_history(
    sql::Connection& connection, const ipc::records::HistorySearch& search, std::int64_t now_ms);

}  // namespace marvek::storage::history
