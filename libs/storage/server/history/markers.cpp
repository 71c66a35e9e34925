/*
 * Stores read markers, heads and retention policies, and turns old messages into tombstones.
 * Markers and heads are merged inside a single upsert, so callers may report them late or out of
 * order without reading the stored value first. Policies pass through retention_columns on the way
 * in and retention_policy on the way out, and both apply the same day limits. Expiry takes its
 * cutoff from the caller and does not consult the stored policies itself; count_expired and
 * expire_history select messages by the same conditions.
 */
#include "storage/server/history/markers.hpp"

#include <algorithm>

#include "storage/server/columns.hpp"
#include "storage/server/history/grants.hpp"
#include "storage/server/history/rows.hpp"

namespace marvek::storage::server {

namespace {

namespace retention = ipc::server::retention;
using ipc::server::ConversationSeq;

// The comparison happens inside the upsert, so two writers cannot overwrite a higher value with a
// lower one: with 40 stored, 25 leaves 40 and 41 replaces it. CASE works in both databases, whose
// two-value maximum is MAX in SQLite and GREATEST in PostgreSQL.
constexpr std::string_view kSetReadMarker =
    "INSERT INTO history_read_markers (account, conversation, seq) VALUES ($1, $2, $3) ON "
    "CONFLICT (account, conversation) DO UPDATE SET seq = CASE WHEN excluded.seq > "
    "history_read_markers.seq THEN excluded.seq ELSE history_read_markers.seq END";
constexpr std::string_view kListReadMarkers =
    "SELECT conversation, seq FROM history_read_markers WHERE account = $1 ORDER BY "
    "conversation LIMIT $2";
constexpr std::string_view kClearRetention =
    "DELETE FROM history_retention WHERE conversation = $1";
// Both columns are overwritten, so changing from "days" to another mode also replaces the old
// count with null.
constexpr std::string_view kSetRetention =
    "INSERT INTO history_retention (conversation, mode, days) VALUES ($1, $2, $3) ON CONFLICT "
    "(conversation) DO UPDATE SET mode = excluded.mode, days = excluded.days";
constexpr std::string_view kListRetention =
    "SELECT conversation, mode, days FROM history_retention WHERE conversation > $1 ORDER BY "
    "conversation LIMIT $2";
// The conditions must stay the same as in the subquery of kExpire, or the count would no longer
// match what expiry changes.
constexpr std::string_view kCountExpired =
    "SELECT COUNT(*) FROM history_messages WHERE conversation = $1 AND kind = 0 AND deleted_ms "
    "IS NULL AND format <> 4 AND sent_ms < $2";
// The subquery picks the batch because PostgreSQL's UPDATE has no LIMIT. Rows already changed
// carry deleted_ms and drop out of the next selection, so repeated calls make progress: 250
// matching messages with a limit of 100 give 100, 100, 50 and then 0.
constexpr std::string_view kExpire =
    "UPDATE history_messages SET content = '', reply_to = NULL, deleted_ms = $3, delete_reason "
    "= 2 WHERE conversation = $1 AND seq IN (SELECT seq FROM history_messages WHERE "
    "conversation = $4 AND kind = 0 AND deleted_ms IS NULL AND format <> 4 AND sent_ms < $2 "
    "ORDER BY seq LIMIT $5)";
constexpr std::string_view kRaiseHead =
    "INSERT INTO history_heads (conversation, head) VALUES ($1, $2) ON CONFLICT (conversation) "
    "DO UPDATE SET head = CASE WHEN excluded.head > history_heads.head THEN excluded.head ELSE "
    "history_heads.head END";
// Either table alone is enough to list a conversation. Messages up to 12 with a head of 20 give
// 20; messages up to 25 with the same head give 25. UNION ALL may pass duplicates through, since
// MAX is unaffected by them.
constexpr std::string_view kListHeads =
    "SELECT conversation, MAX(seq) FROM (SELECT conversation, seq FROM history_messages UNION "
    "ALL SELECT conversation, head AS seq FROM history_heads) AS heads WHERE conversation > $1 "
    "GROUP BY conversation ORDER BY conversation LIMIT $2";

std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// 0 becomes 1 and 40,000 becomes 36,500. Because stored counts are clamped again on reading, the
// cast to 32 bits in retention_policy cannot lose digits.
std::int64_t clamp_days(std::int64_t days) {
  return std::clamp<std::int64_t>(days, 1, kRetentionDaysLimit);
}

// The statement must return the conversation in column 0 and a sequence number in column 1, in
// that order; both the marker and the head listing rely on this.
Result<std::vector<ConversationSeq>, StorageError> conversation_seqs(
    sql::Connection& connection, std::string_view statement, std::span<const sql::Value> params) {
  auto rows = MARVEK_TRY(query(connection, statement, params));
  std::vector<ConversationSeq> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    const Columns c(connection.backend(), row);
    std::string conversation = MARVEK_TRY(c.text(0));
    out.push_back({std::move(conversation), non_negative(MARVEK_TRY(c.integer(1)))});
  }
  return out;
}

// Turns the row count of a data-changing statement into the reply's unsigned number, with the SQL
// error mapped to a storage error.
Result<std::uint64_t, StorageError> changed(Result<std::int64_t, sql::SqlError> result) {
  const std::int64_t n = MARVEK_TRY(std::move(result).map_error(storage_error));
  return non_negative(n);
}

}  // namespace

RetentionColumns retention_columns(const ipc::server::RetentionPolicy& policy) {
  // Whatever is neither Days nor Off ends up as "forever", so a new kind of policy needs its own
  // branch before the last return, and a matching one in retention_policy.
  if (const auto* days = std::get_if<retention::Days>(&policy)) {
    return {"days", clamp_days(days->days)};
  }
  if (std::holds_alternative<retention::Off>(policy)) return {"none", std::nullopt};
  return {"forever", std::nullopt};
}

ipc::server::RetentionPolicy retention_policy(const std::string& mode,
                                              std::optional<std::int64_t> days) {
  // A policy does not always come back as given: Days of 0 is stored as "days" with 1 and read as
  // Days of 1. For "none" a stored count is ignored.
  if (mode == "none") return retention::Off{};
  if (mode == "days" && days) {
    return retention::Days{static_cast<std::uint32_t>(clamp_days(*days))};
  }
  return retention::Forever{};
}

Result<void, StorageError> set_read_marker(ServerDatabase& database, const std::string& account,
                                           const std::string& conversation, std::uint64_t seq) {
  if (over_limit(account, kHistoryIdLimit) || over_limit(conversation, kHistoryIdLimit)) {
    return fail(StorageError::invalid_message());
  }
  // Converted before leasing, so a number that cannot be stored is refused without taking a
  // connection.
  const std::int64_t value = MARVEK_TRY(seq_value(seq));
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(account), sql::Value(conversation), int_value(value)};
  return execute(*lease, kSetReadMarker, params);
}

Result<std::vector<ConversationSeq>, StorageError> list_read_markers(ServerDatabase& database,
                                                                     const std::string& account) {
  if (over_limit(account, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(account), int_value(kReadMarkersLimit)};
  return conversation_seqs(*lease, kListReadMarkers, params);
}

Result<void, StorageError> set_retention(
    ServerDatabase& database, const std::string& conversation,
    const std::optional<ipc::server::RetentionPolicy>& policy) {
  if (over_limit(conversation, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  auto lease = MARVEK_TRY(database.acquire());
  // No policy deletes the row, which differs from Forever: that is stored as a row of its own and
  // appears in list_retention.
  if (!policy) {
    const sql::Value params[] = {sql::Value(conversation)};
    return execute(*lease, kClearRetention, params);
  }
  const RetentionColumns stored = retention_columns(*policy);
  const sql::Value params[] = {sql::Value(conversation), sql::Value(stored.mode),
                               optional_value(stored.days)};
  return execute(*lease, kSetRetention, params);
}

Result<std::vector<ipc::server::RetentionEntry>, StorageError> list_retention(
    ServerDatabase& database, const std::optional<std::string>& after) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(after.value_or("")), int_value(kHistoryListPage)};
  auto rows = MARVEK_TRY(query(*lease, kListRetention, params));
  std::vector<ipc::server::RetentionEntry> entries;
  entries.reserve(rows.size());
  for (auto& row : rows) {
    const Columns c(lease->backend(), row);
    std::string conversation = MARVEK_TRY(c.text(0));
    const std::string mode = MARVEK_TRY(c.text(1));
    // The count is optional because "none" and "forever" are written with a null there. A mode
    // that retention_policy does not know still yields an entry, so it does not fail the page.
    const std::optional<std::int64_t> days = MARVEK_TRY(c.optional_integer(2));
    entries.push_back({std::move(conversation), retention_policy(mode, days)});
  }
  return entries;
}

Result<std::uint64_t, StorageError> count_expired(ServerDatabase& database,
                                                  const std::string& conversation,
                                                  std::int64_t before_ms) {
  if (over_limit(conversation, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  auto lease = MARVEK_TRY(database.acquire());
  // The cutoff itself is excluded: with before_ms 1000, a message sent at 999 counts and one sent
  // at 1000 does not.
  const sql::Value params[] = {sql::Value(conversation), int_value(before_ms)};
  auto rows = MARVEK_TRY(query(*lease, kCountExpired, params));
  // COUNT(*) without grouping yields one row even when nothing matches; the check keeps rows[0]
  // from indexing an empty result.
  if (rows.empty()) return std::uint64_t{0};
  return non_negative(MARVEK_TRY(Columns(lease->backend(), rows[0]).integer(0)));
}

Result<std::uint64_t, StorageError> expire_history(ServerDatabase& database,
                                                   const std::string& conversation,
                                                   std::int64_t before_ms, std::int64_t deleted_ms,
                                                   std::uint32_t limit) {
  if (over_limit(conversation, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  auto lease = MARVEK_TRY(database.acquire());
  // Values follow the parameter numbers, not their places in the text, where $3 comes first. The
  // conversation is bound twice, as $1 for the update and $4 for the subquery.
  const sql::Value params[] = {sql::Value(conversation), int_value(before_ms),
                               int_value(deleted_ms), sql::Value(conversation), int_value(limit)};
  // Calls the connection directly because the number of changed rows is the result. One statement
  // is atomic by itself, so no explicit transaction is opened.
  return changed(lease->execute(kExpire, params));
}

Result<void, StorageError> raise_head(ServerDatabase& database, const std::string& conversation,
                                      std::uint64_t head) {
  if (over_limit(conversation, kHistoryIdLimit)) return fail(StorageError::invalid_message());
  const std::int64_t value = MARVEK_TRY(seq_value(head));
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(conversation), int_value(value)};
  return execute(*lease, kRaiseHead, params);
}

Result<std::vector<ConversationSeq>, StorageError> list_heads(
    ServerDatabase& database, const std::optional<std::string>& after) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {sql::Value(after.value_or("")), int_value(kHistoryListPage)};
  return conversation_seqs(*lease, kListHeads, params);
}

}  // namespace marvek::storage::server
