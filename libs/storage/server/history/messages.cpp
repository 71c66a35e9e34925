/*
 * Writes history messages and the events that change them, so that a sequence number and the
 * change it stands for are stored together. Append, edit and delete each look up the existing
 * state, apply the change and insert a row at the new number within one transaction. A refused
 * request is also committed, with a void row in place of its own, and the refusal is returned as a
 * normal reply rather than an error. Emptying all of an author's messages is a single update
 * without event rows.
 */
#include "storage/server/history/messages.hpp"

#include "storage/server/columns.hpp"
#include "storage/server/history/rows.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::HistoryRow;
using ipc::server::ServerStoreReply;
namespace reply = ipc::server::reply;

// Finds a key whatever became of its message. Tombstoning clears neither the author, the key nor
// the hash, so repeating an append after its message was deleted is still answered as a duplicate.
constexpr std::string_view kFindKey =
    "SELECT seq, body_hash FROM history_messages WHERE conversation = $1 AND author_account = $2 "
    "AND idempotency_key = $3";
// Also serves as the permission check: a missing message, another author's, a deleted one and a
// row of another kind all return nothing, and the caller gets NotFound for each.
constexpr std::string_view kEditCount =
    "SELECT edits FROM history_messages WHERE conversation = $1 AND seq = $2 AND kind = 0 AND "
    "deleted_ms IS NULL AND author_account = $3";
constexpr std::string_view kApplyEdit =
    "UPDATE history_messages SET content = $3, format = $4, edited_ms = $5, edits = edits + 1 "
    "WHERE conversation = $1 AND seq = $2 AND deleted_ms IS NULL";
constexpr std::string_view kFindAuthorsMessage =
    "SELECT seq FROM history_messages WHERE conversation = $1 AND seq = $2 AND kind = 0 AND "
    "deleted_ms IS NULL AND author_account = $3";
constexpr std::string_view kFindMessage =
    "SELECT seq FROM history_messages WHERE conversation = $1 AND seq = $2 AND kind = 0 AND "
    "deleted_ms IS NULL";
// Has no check that the message is live; it relies on the lookup made earlier in the same
// transaction. The row itself stays, so its sequence number remains taken.
constexpr std::string_view kEmptyMessage =
    "UPDATE history_messages SET content = '', reply_to = NULL, deleted_ms = $3, delete_reason "
    "= $4 WHERE conversation = $1 AND seq = $2";
constexpr std::string_view kTombstoneAuthor =
    "UPDATE history_messages SET content = '', reply_to = NULL, deleted_ms = $2, delete_reason "
    "= 3 WHERE kind = 0 AND deleted_ms IS NULL AND format <> 4 AND author_account = $1";

Result<sql::Transaction, StorageError> begin(sql::Connection& connection) {
  return sql::Transaction::begin(connection).map_error(storage_error);
}

// Fills the event's seq with a void row and commits: the answer to a refused change.
Result<ServerStoreReply, StorageError> refuse(sql::Transaction& transaction,
                                              const HistoryRow& event, ServerStoreReply answer) {
  // The void row uses the event's own conversation, number and time. If inserting or committing it
  // fails, that error is returned instead of the answer, so a refusal is reported only once its
  // row is stored.
  MARVEK_TRY_VOID(
      insert_row(transaction.connection(), void_row(event.conversation, event.seq, event.sent_ms)));
  MARVEK_TRY_VOID(transaction.commit().map_error(storage_error));
  return answer;
}

}  // namespace

Result<ServerStoreReply, StorageError> append_history(ServerDatabase& database,
                                                      const HistoryRow& row,
                                                      const AfterKeyLookup& after_lookup) {
  auto lease = MARVEK_TRY(database.acquire());
  auto transaction = MARVEK_TRY(begin(*lease));
  sql::Connection& c = transaction.connection();
  // A row without an author or without a key cannot be recognised as a repeat and goes straight to
  // the insert.
  if (row.author_account && row.idempotency_key) {
    const sql::Value params[] = {sql::Value(row.conversation), sql::Value(*row.author_account),
                                 sql::Value(*row.idempotency_key)};
    auto found = MARVEK_TRY(query(c, kFindKey, params));
    if (!found.empty()) {
      const Columns stored(c.backend(), found[0]);
      const std::int64_t seq = MARVEK_TRY(stored.integer(0));
      const std::optional<std::string> hash = MARVEK_TRY(stored.optional_text(1));
      // The void row is committed before the hashes are compared, so duplicates and conflicts both
      // fill their number. If the key was stored at 9 and is repeated at 12 with the same hash, 12
      // becomes void and the reply names 9.
      MARVEK_TRY_VOID(insert_row(c, void_row(row.conversation, row.seq, row.sent_ms)));
      MARVEK_TRY_VOID(transaction.commit().map_error(storage_error));
      // A missing stored hash differs from any present one, which makes the repeat a conflict.
      if (hash != row.body_hash) return ServerStoreReply(reply::AppendConflict{});
      return ServerStoreReply(reply::Appended{seq < 0 ? 0 : static_cast<std::uint64_t>(seq), true});
    }
    if (after_lookup) after_lookup();
  }
  MARVEK_TRY_VOID(insert_row(c, row));
  MARVEK_TRY_VOID(transaction.commit().map_error(storage_error));
  return ServerStoreReply(reply::Appended{row.seq, false});
}

Result<ServerStoreReply, StorageError> edit_history(ServerDatabase& database,
                                                    const ipc::server::request::EditHistory& edit) {
  // Oversized content is an error before any transaction starts, so unlike a refusal it leaves no
  // void row.
  if (over_limit(edit.content, kContentLimit)) return fail(StorageError::invalid_message());
  const HistoryRow& event = edit.event;
  const std::int64_t seq = MARVEK_TRY(seq_value(edit.seq));
  auto lease = MARVEK_TRY(database.acquire());
  auto transaction = MARVEK_TRY(begin(*lease));
  sql::Connection& c = transaction.connection();
  const sql::Value find[] = {sql::Value(event.conversation), int_value(seq),
                             sql::Value(edit.author_account)};
  auto found = MARVEK_TRY(query(c, kEditCount, find));
  if (found.empty()) return refuse(transaction, event, reply::NotFound{});
  const std::int64_t edits = MARVEK_TRY(Columns(c.backend(), found[0]).integer(0));
  // With max_edits 3, edits are accepted at counts 0, 1 and 2 and refused at 3; a limit of 0
  // refuses them all.
  if (edits >= std::int64_t{edit.max_edits}) return refuse(transaction, event, reply::EditLimit{});
  // The event's send time becomes the message's edit time, so the two rows agree.
  const sql::Value change[] = {sql::Value(event.conversation), int_value(seq),
                               sql::Value(edit.content), int_value(edit.format),
                               int_value(event.sent_ms)};
  MARVEK_TRY_VOID(execute(c, kApplyEdit, change));
  // The event goes in with the changed message under one commit; if either fails, neither is
  // committed.
  MARVEK_TRY_VOID(insert_row(c, event));
  MARVEK_TRY_VOID(transaction.commit().map_error(storage_error));
  return ServerStoreReply(reply::Done{});
}

Result<ServerStoreReply, StorageError> delete_history(
    ServerDatabase& database, const ipc::server::request::DeleteHistory& removal) {
  const HistoryRow& event = removal.event;
  const std::int64_t seq = MARVEK_TRY(seq_value(removal.seq));
  auto lease = MARVEK_TRY(database.acquire());
  auto transaction = MARVEK_TRY(begin(*lease));
  sql::Connection& c = transaction.connection();
  std::vector<sql::Row> found;
  // With an author, only that account's own message matches. Format is not checked on either path,
  // so format 4 messages can be deleted here although tombstone_author passes over them.
  if (removal.author_account) {
    const sql::Value params[] = {sql::Value(event.conversation), int_value(seq),
                                 sql::Value(*removal.author_account)};
    found = MARVEK_TRY(query(c, kFindAuthorsMessage, params));
  } else {
    const sql::Value params[] = {sql::Value(event.conversation), int_value(seq)};
    found = MARVEK_TRY(query(c, kFindMessage, params));
  }
  // Deleting the same message again also lands here, because the first deletion set deleted_ms.
  if (found.empty()) return refuse(transaction, event, reply::NotFound{});
  const sql::Value change[] = {sql::Value(event.conversation), int_value(seq),
                               int_value(event.sent_ms), int_value(removal.delete_reason)};
  MARVEK_TRY_VOID(execute(c, kEmptyMessage, change));
  MARVEK_TRY_VOID(insert_row(c, event));
  MARVEK_TRY_VOID(transaction.commit().map_error(storage_error));
  return ServerStoreReply(reply::Done{});
}

Result<std::uint64_t, StorageError> tombstone_author(ServerDatabase& database,
                                                     const std::string& account,
                                                     std::int64_t deleted_ms) {
  if (over_limit(account, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(account), int_value(deleted_ms)};
  // Covers the account's messages in all conversations at once. A repeated call leaves earlier
  // deletion times and reasons alone and counts only messages that were still live.
  const std::int64_t changed =
      MARVEK_TRY(lease->execute(kTombstoneAuthor, params).map_error(storage_error));
  return static_cast<std::uint64_t>(changed < 0 ? 0 : changed);
}

}  // namespace marvek::storage::server
