#pragma once

// One row of the extension history as the daemon sends it: its limits, its binding to the 17
// columns of `history_messages`, the void row that fills a spent sequence number, and the one
// insert statement that messages, events and voids share.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::server {

inline constexpr std::size_t kHistoryIdLimit = 64;  // conversations, accounts, keys, hashes
inline constexpr std::size_t kAuthorNameLimit = 1'024;
inline constexpr std::size_t kContentLimit = 1'048'576;
// The largest value a signed 64-bit column holds.
inline constexpr std::uint64_t kSeqLimit = 9'223'372'036'854'775'807u;

inline bool over_limit(const std::string& text, std::size_t limit) { return text.size() > limit; }
inline bool over_limit(const std::optional<std::string>& text, std::size_t limit) {
  return text && text->size() > limit;
}

// A u64 as a signed 64-bit value; above 2^63 - 1 it is the storage-limit error.
Result<std::int64_t, StorageError> seq_value(std::uint64_t value);
Result<sql::Value, StorageError> seq_value(std::optional<std::uint64_t> value);

// The text limits, in the order conversation, author name, content, account, key, hash.
Result<void, StorageError> check_row(const ipc::server::HistoryRow& row);

// The row that fills `seq` of `conversation` when a request spent it on nothing.
ipc::server::HistoryRow void_row(const std::string& conversation, std::uint64_t seq,
                                 std::int64_t sent_ms);

// The 17 columns in the table's order: u8 and u32 zero-extended, absent values NULL.
Result<std::array<sql::Value, 17>, StorageError> bind_row(const ipc::server::HistoryRow& row);

// Checks the row and inserts it; a used seq or idempotency key fails in the database.
Result<void, StorageError> insert_row(sql::Connection& connection,
                                      const ipc::server::HistoryRow& row);

// The 15 columns a page selects, in the order of `kHistorySelectColumns`.
inline constexpr std::string_view kHistorySelectColumns =
    "conversation, seq, kind, target, author_account, author_user_id, author_name, format, "
    "content, reply_to, sent_ms, edited_ms, edits, deleted_ms, delete_reason";

// A selected row as a page carries it: a stored number that does not fit its field becomes 0
// (negative sequence numbers, kinds outside 0..3, formats outside u8, counts outside u32); the
// key and hash are left absent.
Result<ipc::server::HistoryRow, StorageError> page_row(sql::Backend backend, sql::Row& row);

}  // namespace marvek::storage::server
