#pragma once

// The read requests that page a conversation in time order: rows are ordered by
// (observed_at_ms, id), at most 100 per page and at most 98,304 bytes of text (server, channel,
// author and body) per page, the first row counting whatever its size. Continuations are ids;
// each request looks their place up again.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/records/history.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::history {

inline constexpr std::size_t kPageBudgetBytes = 98'304;

// A row's `format` column: absent when empty or not a format byte.
std::optional<std::uint8_t> stored_format(const sql::Value& column);

struct HistoryPage {
  std::vector<ipc::records::StoredMessage> messages;  // oldest first
  std::optional<std::int64_t> older;  // the oldest row's id, when older rows were left out
  std::optional<std::int64_t> newer;  // the newest row's id, when newer rows were left out
};

// The newest messages, oldest first; a limit of 0 reads nothing.
Result<std::vector<ipc::records::HistoryMessage>, StorageError> recent_messages(
    sql::Connection& connection, std::string_view server, std::string_view channel,
    std::uint16_t limit);

// The newest rows, or the rows older than `anchor`. `newer` stays absent.
Result<HistoryPage, StorageError> older_page(sql::Connection& connection, std::string_view server,
                                             std::string_view channel,
                                             std::optional<std::int64_t> anchor,
                                             std::uint16_t limit);

// The row `id` with up to min(max(limit, 2), 100) / 2 rows on each side.
Result<HistoryPage, StorageError> page_around(sql::Connection& connection, std::string_view server,
                                              std::string_view channel, std::int64_t id,
                                              std::uint16_t limit);

// The rows newer than `id` (the oldest rows when `id` has no place). `older` stays absent.
Result<HistoryPage, StorageError> newer_page(sql::Connection& connection, std::string_view server,
                                             std::string_view channel, std::int64_t id,
                                             std::uint16_t limit);

// The time of row `id` in the conversation, else of its row with the greatest smaller id.
Result<std::optional<std::int64_t>, StorageError> anchor_time(sql::Connection& connection,
                                                              std::string_view server,
                                                              std::string_view channel,
                                                              std::int64_t id);

}  // namespace marvek::storage::history
