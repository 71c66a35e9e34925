#pragma once

// The search index backfill: messages stored before the search tables existed get their search
// rows (phase 1, 64 per step), then search rows below the mark get their index entries (phase 2,
// 512 per step), newest first, so that recent history becomes searchable first. Then the search
// rows that a history kept before markup bodies were searched by their plain text get that text
// (phase 3, below the mark migration 6 set: a window of 512 search rows per step, of which at most
// 64 markup rows with a '<' or '&' are rewritten). On PostgreSQL the documents made before they
// were made of the index's words are made again last (phase 4, below the mark migration 8 set, a
// window of 512 search rows per step). Progress lives in the database only; an interrupted step
// is repeated by the next one.

#include <cstdint>

#include "base/result.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::history {

inline constexpr std::int64_t kBackfillMessages = 64;
inline constexpr std::int64_t kBackfillIndexRows = 512;

// One step in transactions of its own: true when it did some work, false when none is left.
Result<bool, StorageError> backfill_search_step(sql::Connection& connection);

}  // namespace marvek::storage::history
