#pragma once

// Appending, editing and deleting extension-history messages. The daemon brings every row
// ready-made under sequence numbers of its own; a request it spent a number on and the store
// answers other than Failed leaves a row there (the message, its event, or a void row).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

// Runs between the idempotency lookup and the insert; only tests set it, to show that on
// PostgreSQL the unique index, not the lookup, keeps a key from being stored twice.
using AfterKeyLookup = std::function<void()>;

// Appended (duplicate when an earlier append of the same author, key and body hash exists) or
// AppendConflict (same key, another hash); a repeat stores a void row at its own seq.
Result<ipc::server::ServerStoreReply, StorageError> append_history(
    ServerDatabase& database, const ipc::server::HistoryRow& row,
    const AfterKeyLookup& after_lookup = {});

// Done, NotFound (not the author's live ordinary message) or EditLimit; a refusal stores a void
// row at the event's seq.
Result<ipc::server::ServerStoreReply, StorageError> edit_history(
    ServerDatabase& database, const ipc::server::request::EditHistory& edit);

// Done or NotFound, as for edits; without an author any live ordinary message can be deleted.
Result<ipc::server::ServerStoreReply, StorageError> delete_history(
    ServerDatabase& database, const ipc::server::request::DeleteHistory& removal);

// Empties every live ordinary message of the account except those of format 4, with reason 3;
// the number of messages emptied.
Result<std::uint64_t, StorageError> tombstone_author(ServerDatabase& database,
                                                     const std::string& account,
                                                     std::int64_t deleted_ms);

}  // namespace marvek::storage::server
