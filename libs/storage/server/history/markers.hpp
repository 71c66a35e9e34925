#pragma once

// The small per-conversation state beside the messages: read markers and heads, which only move
// forward, retention policies, and the expiry of old messages in bounded batches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

inline constexpr std::int64_t kReadMarkersLimit = 100'000;
inline constexpr std::uint32_t kRetentionDaysLimit = 36'500;

// The stored form of a policy: "forever", "days" with the count clamped to 1..36,500, "none".
struct RetentionColumns {
  std::string mode;
  std::optional<std::int64_t> days;
  friend bool operator==(const RetentionColumns&, const RetentionColumns&) = default;
};
RetentionColumns retention_columns(const ipc::server::RetentionPolicy& policy);
// Any other mode, and "days" without a count, read as Forever; modes compare byte for byte.
ipc::server::RetentionPolicy retention_policy(const std::string& mode,
                                              std::optional<std::int64_t> days);

Result<void, StorageError> set_read_marker(ServerDatabase& database, const std::string& account,
                                           const std::string& conversation, std::uint64_t seq);
// The account's first 100,000 markers by conversation.
Result<std::vector<ipc::server::ConversationSeq>, StorageError> list_read_markers(
    ServerDatabase& database, const std::string& account);

// Without a policy the conversation falls back to the server's default.
Result<void, StorageError> set_retention(ServerDatabase& database, const std::string& conversation,
                                         const std::optional<ipc::server::RetentionPolicy>& policy);
Result<std::vector<ipc::server::RetentionEntry>, StorageError> list_retention(
    ServerDatabase& database, const std::optional<std::string>& after);

// Live ordinary messages, not of format 4, sent strictly before the cutoff.
Result<std::uint64_t, StorageError> count_expired(ServerDatabase& database,
                                                  const std::string& conversation,
                                                  std::int64_t before_ms);
// Tombstones (reason 2) the lowest-numbered `limit` of them; the number changed.
Result<std::uint64_t, StorageError> expire_history(ServerDatabase& database,
                                                   const std::string& conversation,
                                                   std::int64_t before_ms, std::int64_t deleted_ms,
                                                   std::uint32_t limit);

Result<void, StorageError> raise_head(ServerDatabase& database, const std::string& conversation,
                                      std::uint64_t head);
// The highest seq of each conversation over its rows and its head.
Result<std::vector<ipc::server::ConversationSeq>, StorageError> list_heads(
    ServerDatabase& database, const std::optional<std::string>& after);

}  // namespace marvek::storage::server
