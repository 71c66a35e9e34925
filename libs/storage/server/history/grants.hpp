#pragma once

// Who may see a conversation: direct conversations between two accounts, and the stretches of
// sequence numbers each account may read. Both listings page by a strict ">" on the table's key,
// at most 1,000 entries a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

inline constexpr std::size_t kAccessRangesLimit = 64;
inline constexpr std::int64_t kHistoryListPage = 1'000;

// Registers the pair under the conversation; an id or (ordered) pair already registered keeps
// its first registration.
Result<void, StorageError> add_direct(ServerDatabase& database, const std::string& conversation,
                                      const std::string& account_a, const std::string& account_b);

// Replaces the account's grants in the conversation, in one transaction; ranges with the start
// of an earlier one are dropped.
Result<void, StorageError> set_access(ServerDatabase& database, const std::string& conversation,
                                      const std::string& account,
                                      const std::vector<ipc::server::AccessRange>& ranges);

Result<std::vector<ipc::server::DirectRecord>, StorageError> list_directs(
    ServerDatabase& database, const std::optional<std::string>& after);

// Continues after the cursor by (conversation, account, start_seq).
Result<std::vector<ipc::server::AccessGrant>, StorageError> list_access(
    ServerDatabase& database, const std::optional<ipc::server::AccessCursor>& after);

// Drops the conversation's messages, grants, read markers, retention and head in one
// transaction; its direct-conversation row stays.
Result<void, StorageError> remove_conversation(ServerDatabase& database,
                                               const std::string& conversation);

// Drops the account's grants and read markers in one transaction.
Result<void, StorageError> purge_account(ServerDatabase& database, const std::string& account);

}  // namespace marvek::storage::server
