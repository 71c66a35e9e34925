/*
 * Keeps the rows that say which accounts share a direct conversation and which sequence ranges an
 * account may read, and deletes them again. The writing functions check id lengths first and only
 * then lease a connection. Where several statements belong together they share one transaction
 * whose commit is the last step, so an error on the way returns with nothing committed. The
 * listings hold no state between calls: the caller passes the last key it received to get the next
 * page.
 */
#include "storage/server/history/grants.hpp"

#include "storage/server/columns.hpp"
#include "storage/server/history/rows.hpp"

namespace marvek::storage::server {

namespace {

constexpr std::string_view kAddDirect =
    "INSERT INTO history_directs (conversation, account_a, account_b) VALUES ($1, $2, $3) ON "
    "CONFLICT DO NOTHING";
constexpr std::string_view kClearAccess =
    "DELETE FROM history_access WHERE conversation = $1 AND account = $2";
// Runs after kClearAccess in the same transaction, so a conflict normally comes from the list
// being stored: with 5..9 followed by 5..20, the row 5..9 stays.
constexpr std::string_view kAddAccess =
    "INSERT INTO history_access (conversation, account, start_seq, end_seq) VALUES ($1, $2, $3, "
    "$4) ON CONFLICT DO NOTHING";
constexpr std::string_view kListDirects =
    "SELECT conversation, account_a, account_b FROM history_directs WHERE conversation > $1 "
    "ORDER BY conversation LIMIT $2";
// The three columns compare as one tuple, left to right. After ("a", "x", 7) come later starts of
// account x in a, then later accounts in a, then later conversations. An account can hold several
// ranges, so a cursor without start_seq would skip the rest of them at a page break.
constexpr std::string_view kListAccess =
    "SELECT conversation, account, start_seq, end_seq FROM history_access WHERE (conversation, "
    "account, start_seq) > ($1, $2, $3) ORDER BY conversation, account, start_seq LIMIT $4";
// Every statement may use only $1, since delete_all binds the same single key to each. Messages
// and heads must both go, because list_heads reports a conversation found in either table.
constexpr std::string_view kRemoveConversation[] = {
    "DELETE FROM history_messages WHERE conversation = $1",
    "DELETE FROM history_access WHERE conversation = $1",
    "DELETE FROM history_read_markers WHERE conversation = $1",
    "DELETE FROM history_retention WHERE conversation = $1",
    "DELETE FROM history_heads WHERE conversation = $1",
};
// Leaves the account's messages and direct-conversation rows in place; tombstone_author is what
// empties messages.
constexpr std::string_view kPurgeAccount[] = {
    "DELETE FROM history_access WHERE account = $1",
    "DELETE FROM history_read_markers WHERE account = $1",
};

// A plain cast would turn -1 into 18446744073709551615, so negative values become 0.
std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// The statements, each with the one text, in one transaction.
Result<void, StorageError> delete_all(ServerDatabase& database,
                                      std::span<const std::string_view> statements,
                                      const std::string& key) {
  // The lease is declared before the transaction and is therefore destroyed after it; the
  // transaction works on the leased connection.
  auto lease = MARVEK_TRY(database.acquire());
  auto transaction = MARVEK_TRY(sql::Transaction::begin(*lease).map_error(storage_error));
  const sql::Value params[] = {sql::Value(key)};
  for (std::string_view statement : statements) {
    MARVEK_TRY_VOID(execute(transaction.connection(), statement, params));
  }
  return transaction.commit().map_error(storage_error);
}

}  // namespace

Result<void, StorageError> add_direct(ServerDatabase& database, const std::string& conversation,
                                      const std::string& account_a, const std::string& account_b) {
  if (over_limit(conversation, kHistoryIdLimit) || over_limit(account_a, kHistoryIdLimit) ||
      over_limit(account_b, kHistoryIdLimit)) {
    return fail(StorageError::invalid_message());
  }
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(conversation), sql::Value(account_a),
                               sql::Value(account_b)};
  return execute(*lease, kAddDirect, params);
}

Result<void, StorageError> set_access(ServerDatabase& database, const std::string& conversation,
                                      const std::string& account,
                                      const std::vector<ipc::server::AccessRange>& ranges) {
  if (over_limit(conversation, kHistoryIdLimit) || over_limit(account, kHistoryIdLimit) ||
      ranges.size() > kAccessRangesLimit) {
    return fail(StorageError::invalid_message());
  }
  auto lease = MARVEK_TRY(database.acquire());
  auto transaction = MARVEK_TRY(sql::Transaction::begin(*lease).map_error(storage_error));
  sql::Connection& c = transaction.connection();
  const sql::Value key[] = {sql::Value(conversation), sql::Value(account)};
  // Clearing first lets the new list replace the old one instead of adding to it. An empty list
  // therefore withdraws all of the account's access.
  MARVEK_TRY_VOID(execute(c, kClearAccess, key));
  for (const auto& range : ranges) {
    // A sequence number that seq_value rejects returns here, before the commit, so the delete
    // above is not committed either.
    const sql::Value params[] = {sql::Value(conversation), sql::Value(account),
                                 sql::Value(MARVEK_TRY(seq_value(range.start_seq))),
                                 MARVEK_TRY(seq_value(range.end_seq))};
    MARVEK_TRY_VOID(execute(c, kAddAccess, params));
  }
  return transaction.commit().map_error(storage_error);
}

Result<std::vector<ipc::server::DirectRecord>, StorageError> list_directs(
    ServerDatabase& database, const std::optional<std::string>& after) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(after.value_or("")), int_value(kHistoryListPage)};
  // A page with fewer than 1,000 rows is the last: 2,500 rows arrive as 1,000, 1,000 and 500.
  auto rows = MARVEK_TRY(query(*lease, kListDirects, params));
  std::vector<ipc::server::DirectRecord> directs;
  directs.reserve(rows.size());
  for (auto& row : rows) {
    const Columns c(lease->backend(), row);
    directs.push_back({MARVEK_TRY(c.text(0)), MARVEK_TRY(c.text(1)), MARVEK_TRY(c.text(2))});
  }
  return directs;
}

Result<std::vector<ipc::server::AccessGrant>, StorageError> list_access(
    ServerDatabase& database, const std::optional<ipc::server::AccessCursor>& after) {
  // Without a cursor the start is -1, below any valid sequence number, because the comparison is
  // strict and 0 would rank equal to a range starting at 0.
  const std::int64_t start = after ? MARVEK_TRY(seq_value(after->start_seq)) : -1;
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(after ? after->conversation : std::string()),
                               sql::Value(after ? after->account : std::string()), int_value(start),
                               int_value(kHistoryListPage)};
  auto rows = MARVEK_TRY(query(*lease, kListAccess, params));
  std::vector<ipc::server::AccessGrant> grants;
  grants.reserve(rows.size());
  for (auto& row : rows) {
    // A column that cannot be read fails the whole page; dropping just that row would let the
    // caller's cursor move past it unnoticed.
    const Columns c(lease->backend(), row);
    ipc::server::AccessGrant grant;
    grant.conversation = MARVEK_TRY(c.text(0));
    grant.account = MARVEK_TRY(c.text(1));
    grant.start_seq = non_negative(MARVEK_TRY(c.integer(2)));
    // A null end leaves end_seq unset, which is a different answer from an end of 0.
    if (auto end = MARVEK_TRY(c.optional_integer(3))) grant.end_seq = non_negative(*end);
    grants.push_back(std::move(grant));
  }
  return grants;
}

Result<void, StorageError> remove_conversation(ServerDatabase& database,
                                               const std::string& conversation) {
  if (over_limit(conversation, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  return delete_all(database, kRemoveConversation, conversation);
}

Result<void, StorageError> purge_account(ServerDatabase& database, const std::string& account) {
  if (over_limit(account, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  return delete_all(database, kPurgeAccount, account);
}

}  // namespace marvek::storage::server
