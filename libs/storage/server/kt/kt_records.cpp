/*
 * Reads, scans and writes records whose keys and values are bytes in the database and base64 text
 * in requests and replies. Input is decoded and checked before a connection is leased, so a
 * malformed request never holds one. kt_get and kt_scan add up the encoded size of their reply
 * with string_size and fits and fail the whole call when it grows too large, never returning a
 * shortened list. kt_scan goes over the keys twice, first for sizes and then for values, while
 * kt_write applies its batch in one transaction.
 */
#include "storage/server/kt/kt_records.hpp"

#include <algorithm>

#include "ipc/base64.hpp"
#include "ipc/framing.hpp"
#include "storage/server/columns.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::KtEntry;

constexpr std::string_view kGet = "SELECT value FROM kt_records WHERE key = $1";
constexpr std::string_view kScanBounded =
    "SELECT key, value FROM kt_records WHERE key >= $1 AND key < $2 ORDER BY key LIMIT $3";
// Without an upper bound the limit moves from $3 to $2, so the parameters must be pushed to match
// the chosen text.
constexpr std::string_view kScanOpen =
    "SELECT key, value FROM kt_records WHERE key >= $1 ORDER BY key LIMIT $2";
// The sizing pass of a scan reads keys and value lengths a page at a time; the page after the
// first starts past the last key seen.
constexpr std::string_view kSizeBounded =
    "SELECT key, length(value) FROM kt_records WHERE key > $1 AND key < $2 ORDER BY key LIMIT $3";
constexpr std::string_view kSizeOpen =
    "SELECT key, length(value) FROM kt_records WHERE key > $1 ORDER BY key LIMIT $2";
constexpr std::string_view kSizeFirstBounded =
    "SELECT key, length(value) FROM kt_records WHERE key >= $1 AND key < $2 ORDER BY key LIMIT "
    "$3";
constexpr std::string_view kSizeFirstOpen =
    "SELECT key, length(value) FROM kt_records WHERE key >= $1 ORDER BY key LIMIT $2";
constexpr std::string_view kDelete = "DELETE FROM kt_records WHERE key = $1";
constexpr std::string_view kUpsert =
    "INSERT INTO kt_records (key, value) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET value = "
    "excluded.value";
constexpr std::int64_t kSizingPage = 1'024;
// One above the allowed count, so that too many records show up as an extra row and are not
// silently cut off.
constexpr std::int64_t kScanProbe = kKtBatchLimit + 1;

// The reply's fixed part at its largest: the request id (a 64-bit varint), the variant index and
// the length of the list.
constexpr std::size_t kReplyOverhead = 10 + 1 + ipc::framing::varint_size(kKtBatchLimit);

// Malformed text and text that decodes to more than the limit give the same error; exactly the
// limit is accepted.
Result<Bytes, StorageError> decoded(std::string_view text, std::size_t limit) {
  // The length is known from the text before anything is decoded.
  const auto length = ipc::base64::decoded_length(text);
  if (!length || *length > limit) return fail(StorageError::invalid_message());
  auto bytes = ipc::base64::decode(text);
  if (!bytes) return fail(StorageError::invalid_message());
  return std::move(*bytes);
}

// The size of a byte string once sent as base64 behind its length: 3 bytes become 4 characters
// plus a one-byte varint, 5 in all.
std::size_t string_size(std::size_t bytes) {
  const std::size_t text = ipc::base64::encoded_length(bytes);
  return ipc::framing::varint_size(text) + text;
}

// Adds one element's encoded size; false once the reply would pass the frame limit.
bool fits(std::size_t& total, std::size_t element) {
  // The total grows even when the answer is false, so a caller must give up after the first
  // failure.
  total += element;
  return total <= ipc::server::kStoreFrameLimit;
}

}  // namespace

// Used as the exclusive upper bound of a prefix scan. {97, 255} gives {98}, since no byte follows
// 255 and the carry moves left; {255, 255} and an empty prefix give none, and the scan then runs
// to the end of the table.
std::optional<Bytes> prefix_successor(ByteView prefix) {
  Bytes next(prefix.begin(), prefix.end());
  while (!next.empty() && next.back() == 255) next.pop_back();
  if (next.empty()) return std::nullopt;
  ++next.back();
  return next;
}

// Each key gets its own query, so a repeated key is answered, and counted towards the size, each
// time it appears.
Result<std::vector<std::optional<std::string>>, StorageError> kt_get(
    ServerDatabase& database, const std::vector<std::string>& keys) {
  if (keys.size() > kKtBatchLimit) return fail(StorageError::invalid_message());
  std::vector<Bytes> decoded_keys;
  decoded_keys.reserve(keys.size());
  for (const std::string& key : keys) decoded_keys.push_back(MARVEK_TRY(decoded(key, kKtKeyLimit)));
  std::vector<std::optional<std::string>> values;
  if (keys.empty()) return values;
  values.reserve(keys.size());
  auto lease = MARVEK_TRY(database.acquire());
  // Starts at 14: 10 for the id, 1 for the index and 3 for the varint of 100,000.
  std::size_t total = kReplyOverhead;
  for (Bytes& key : decoded_keys) {
    const sql::Value params[] = {sql::Value(std::move(key))};
    auto rows = MARVEK_TRY(query(*lease, kGet, params));
    if (rows.empty()) {
      // A missing key still takes one byte in the reply, the mark that says no value follows; a
      // found one pays for that byte plus its text.
      if (!fits(total, 1)) return fail(StorageError::invalid_message());
      values.emplace_back();
      continue;
    }
    const Columns c(lease->backend(), rows[0]);
    const Bytes value = MARVEK_TRY(c.bytes(0));
    if (!fits(total, 1 + string_size(value.size()))) return fail(StorageError::invalid_message());
    values.emplace_back(ipc::base64::encode(value));
  }
  return values;
}

// The size is counted again in the second pass, because the table may change between the two
// reads.
Result<std::vector<KtEntry>, StorageError> kt_scan(ServerDatabase& database,
                                                   const std::string& prefix) {
  const Bytes start = MARVEK_TRY(decoded(prefix, kKtKeyLimit));
  const std::optional<Bytes> end = prefix_successor(start);
  auto lease = MARVEK_TRY(database.acquire());

  // Sizing: keys and value lengths, a page at a time, until the records pass the count or the
  // reply would pass the frame limit. Only then are the values themselves read.
  std::size_t records = 0, total = kReplyOverhead;
  std::optional<Bytes> last;
  for (;;) {
    std::vector<sql::Value> params;
    // The first page includes the prefix itself, as a record may have exactly that key; later
    // pages start strictly after the last key, so none is counted twice.
    params.emplace_back(last ? *last : start);
    if (end) params.emplace_back(*end);
    params.emplace_back(kSizingPage);
    const std::string_view statement =
        last ? (end ? kSizeBounded : kSizeOpen) : (end ? kSizeFirstBounded : kSizeFirstOpen);
    auto rows = MARVEK_TRY(query(*lease, statement, params));
    for (auto& row : rows) {
      const Columns c(lease->backend(), row);
      const Bytes key = MARVEK_TRY(c.bytes(0));
      const std::int64_t length = MARVEK_TRY(c.integer(1));
      // A negative length is refused before the cast, which would turn it into a huge size.
      if (++records > kKtBatchLimit || length < 0 ||
          !fits(total, string_size(key.size()) + string_size(static_cast<std::size_t>(length)))) {
        return fail(StorageError::invalid_message());
      }
      last = key;
    }
    // A short page is the last one. If exactly 1,024 records match, a second query returns no rows
    // and ends the loop.
    if (static_cast<std::int64_t>(rows.size()) < kSizingPage) break;
  }

  std::vector<sql::Value> params;
  params.emplace_back(start);
  if (end) params.emplace_back(*end);
  params.emplace_back(kScanProbe);
  auto rows = MARVEK_TRY(query(*lease, end ? kScanBounded : kScanOpen, params));
  // 100,001 rows mean the limit was passed after the sizing pass; 100,000 are still accepted.
  if (rows.size() >= static_cast<std::size_t>(kScanProbe)) {
    return fail(StorageError::invalid_message());
  }
  std::vector<KtEntry> entries;
  entries.reserve(rows.size());
  // Begins afresh, as the sizing pass has already added these records to the total.
  total = kReplyOverhead;
  for (auto& row : rows) {
    const Columns c(lease->backend(), row);
    const Bytes key = MARVEK_TRY(c.bytes(0));
    const Bytes value = MARVEK_TRY(c.bytes(1));
    // Written since the sizing pass by another connection: still within the limit, or refused.
    if (!fits(total, string_size(key.size()) + string_size(value.size()))) {
      return fail(StorageError::invalid_message());
    }
    // The length test must come first: std::equal reads as many bytes of the key as the prefix
    // has.
    if (key.size() < start.size() || !std::equal(start.begin(), start.end(), key.begin())) {
      continue;
    }
    entries.push_back(KtEntry{ipc::base64::encode(key), ipc::base64::encode(value)});
  }
  return entries;
}

// Entries are applied in order, so for a key given twice the later entry decides, whether it
// stores or deletes.
Result<void, StorageError> kt_write(ServerDatabase& database, const std::vector<KtEntry>& entries) {
  if (entries.size() > kKtBatchLimit) return fail(StorageError::invalid_message());
  std::vector<std::pair<Bytes, Bytes>> decoded_entries;
  decoded_entries.reserve(entries.size());
  for (const KtEntry& entry : entries) {
    Bytes key = MARVEK_TRY(decoded(entry.key, kKtKeyLimit));
    Bytes value = MARVEK_TRY(decoded(entry.value, kKtValueLimit));
    decoded_entries.emplace_back(std::move(key), std::move(value));
  }
  auto lease = MARVEK_TRY(database.acquire());
  // Declared after the lease, so it is destroyed before the connection is given up.
  auto transaction = MARVEK_TRY(sql::Transaction::begin(*lease).map_error(storage_error));
  for (auto& [key, value] : decoded_entries) {
    if (value.empty()) {
      const sql::Value params[] = {sql::Value(std::move(key))};
      MARVEK_TRY_VOID(execute(transaction.connection(), kDelete, params));
    } else {
      const sql::Value params[] = {sql::Value(std::move(key)), sql::Value(std::move(value))};
      MARVEK_TRY_VOID(execute(transaction.connection(), kUpsert, params));
    }
  }
  // Reached only when every statement succeeded; an earlier failure returns without committing.
  return transaction.commit().map_error(storage_error);
}

}  // namespace marvek::storage::server
