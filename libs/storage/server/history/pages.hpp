#pragma once

// One page of a conversation's history around an anchor, restricted to the stretches the reader
// may see, at most 100 rows, and trimmed to a budget of body bytes.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

inline constexpr std::uint32_t kPageRowLimit = 100;
// The most body bytes a page carries beyond its one-row minimum, whatever the daemon asks:
// 100 rows of 1 MiB would not fit a reply frame.
inline constexpr std::uint32_t kPageByteLimit = 8 * 1'048'576;

enum class FetchOrder : std::uint8_t { Ascending, Descending };

// The reader's ranges clipped to the window [from, to] (as unsigned numbers), the empty ones
// dropped, in the given order, reversed for a descending fetch.
std::vector<ipc::server::SeqRange> clip_ranges(const std::vector<ipc::server::SeqRange>& ranges,
                                               std::uint64_t from, std::uint64_t to,
                                               FetchOrder order);

// At most `limit` rows of the window inside the ranges, in the fetch's order.
Result<std::vector<ipc::server::HistoryRow>, StorageError> fetch_history_window(
    sql::Connection& connection, const std::string& conversation, std::uint64_t from,
    std::uint64_t to, FetchOrder order, std::uint64_t limit,
    const std::vector<ipc::server::SeqRange>& ranges);

// The two halves of a page before trimming: the older part newest first, the newer part
// oldest first.
struct PageParts {
  std::vector<ipc::server::HistoryRow> older;
  std::vector<ipc::server::HistoryRow> newer;
  bool has_older = false;
  bool has_newer = false;
};

// Drops rows farthest from the anchor while the bodies pass `max_bytes` and more than one row
// is left: from the newer part while it holds at least as many rows as the older one.
void trim_to_budget(PageParts& parts, std::uint64_t max_bytes);

Result<ipc::server::reply::Page, StorageError> read_page(
    ServerDatabase& database, const ipc::server::request::ReadPage& request);

}  // namespace marvek::storage::server
