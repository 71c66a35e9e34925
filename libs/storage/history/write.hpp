#pragma once

// The history's write requests: storing observed and server messages, sequence numbers, edits
// and deletions. Each runs in one transaction, begun after its size limits passed, with the
// search rows and full-text entries changed in the same transaction.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/records/history.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::history {

inline constexpr std::size_t kMaxNameBytes = 512;  // server, channel, author
inline constexpr std::size_t kMaxBodyBytes = 262'144;
inline constexpr std::size_t kMaxServerBatch = 128;

// A message the desktop observed itself; every call adds a row. The new row's id.
Result<std::int64_t, StorageError> append_message(sql::Connection& connection,
                                                  const ipc::records::HistoryMessage& message);

// A batch of a server's history, one id per item in item order (0 for an item over the limits).
// A server message is stored once per (server, channel, seq); a later copy is merged into it.
Result<std::vector<std::int64_t>, StorageError> store_server_messages(
    sql::Connection& connection, std::span<const ipc::records::ServerHistoryMessage> items);

// Gives row `id` the sequence number; when another row of its conversation already has it, row
// `id` goes instead. Always true once committed.
Result<bool, StorageError> assign_seq(sql::Connection& connection, std::int64_t id,
                                      std::int64_t seq);

// False when no live row with an edit time not later than `edited_ms` matches.
Result<bool, StorageError> edit_message(sql::Connection& connection, std::string_view server,
                                        std::string_view channel, std::int64_t seq,
                                        std::string_view body, std::int64_t edited_ms);

// False when no row has this identity; a tombstone keeps its first deletion time.
Result<bool, StorageError> delete_message(sql::Connection& connection, std::string_view server,
                                          std::string_view channel, std::int64_t seq,
                                          std::int64_t deleted_ms);

}  // namespace marvek::storage::history
