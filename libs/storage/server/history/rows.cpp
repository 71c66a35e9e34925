/*
 * Moves history rows between their in-memory form and the table. Writing is strict: insert_row
 * checks text lengths, then bind_row refuses sequence numbers that a signed column cannot hold,
 * and only then does the statement run. Reading is lenient: page_row replaces numbers that do not
 * fit their field, so one odd value does not fail a whole page. Both directions work by position,
 * so the column lists and the code that follows them must change together.
 */
#include "storage/server/history/rows.hpp"

#include "storage/server/columns.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::HistoryRow;
using ipc::server::HistoryRowKind;

// The placeholders are filled in the order bind_row lists its values.
constexpr std::string_view kInsertRow =
    "INSERT INTO history_messages (conversation, seq, kind, target, author_account, "
    "author_user_id, author_name, format, content, reply_to, sent_ms, edited_ms, edits, "
    "deleted_ms, delete_reason, idempotency_key, body_hash) VALUES ($1, $2, $3, $4, $5, $6, $7, "
    "$8, $9, $10, $11, $12, $13, $14, $15, $16, $17)";

std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// 4294967297 becomes 0 here, where a bare cast would give 1.
std::uint32_t u32_or_zero(std::int64_t value) {
  return value >= 0 && value <= std::int64_t{4294967295} ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace

// A larger number would turn negative in the cast and sort before all valid rows.
Result<std::int64_t, StorageError> seq_value(std::uint64_t value) {
  if (value > kSeqLimit) return fail(StorageError::invalid_message());
  return static_cast<std::int64_t>(value);
}

// An absent number is stored as NULL, which keeps it distinct from a present 0.
Result<sql::Value, StorageError> seq_value(std::optional<std::uint64_t> value) {
  if (!value) return sql::Value(nullptr);
  return sql::Value(MARVEK_TRY(seq_value(*value)));
}

// Lengths are counted in bytes, a text exactly at its limit passes, and so does an absent optional
// one.
Result<void, StorageError> check_row(const HistoryRow& row) {
  if (over_limit(row.conversation, kHistoryIdLimit) ||
      over_limit(row.author_name, kAuthorNameLimit) || over_limit(row.content, kContentLimit) ||
      over_limit(row.author_account, kHistoryIdLimit) ||
      over_limit(row.idempotency_key, kHistoryIdLimit) ||
      over_limit(row.body_hash, kHistoryIdLimit)) {
    return fail(StorageError::invalid_message());
  }
  return {};
}

// Only these four fields are set; the rest keep the defaults of HistoryRow.
HistoryRow void_row(const std::string& conversation, std::uint64_t seq, std::int64_t sent_ms) {
  HistoryRow row;
  row.conversation = conversation;
  row.seq = seq;
  row.kind = HistoryRowKind::Void;
  row.sent_ms = sent_ms;
  return row;
}

// Fails if seq, target or reply_to is above 2^63 - 1; text lengths are not looked at, so check_row
// has to run first.
Result<std::array<sql::Value, 17>, StorageError> bind_row(const HistoryRow& row) {
  return std::array<sql::Value, 17>{
      sql::Value(row.conversation),
      sql::Value(MARVEK_TRY(seq_value(row.seq))),
      int_value(static_cast<std::int64_t>(row.kind)),
      MARVEK_TRY(seq_value(row.target)),
      optional_value(row.author_account),
      optional_value(row.author_user_id),
      sql::Value(row.author_name),
      int_value(row.format),
      sql::Value(row.content),
      MARVEK_TRY(seq_value(row.reply_to)),
      int_value(row.sent_ms),
      optional_value(row.edited_ms),
      int_value(row.edits),
      optional_value(row.deleted_ms),
      optional_value(row.delete_reason),
      optional_value(row.idempotency_key),
      optional_value(row.body_hash),
  };
}

Result<void, StorageError> insert_row(sql::Connection& connection, const HistoryRow& row) {
  MARVEK_TRY_VOID(check_row(row));
  const auto params = MARVEK_TRY(bind_row(row));
  return execute(connection, kInsertRow, params);
}

// The indexes 0 to 14 follow kHistorySelectColumns. A column that cannot be read at all fails the
// row, unlike a number that is merely out of range.
Result<HistoryRow, StorageError> page_row(sql::Backend backend, sql::Row& row) {
  const Columns c(backend, row);
  HistoryRow out;
  out.conversation = MARVEK_TRY(c.text(0));
  out.seq = non_negative(MARVEK_TRY(c.integer(1)));
  const std::int64_t kind = MARVEK_TRY(c.integer(2));
  // The range is tested before the cast, so a stored 4 is read as Ordinary and not as an enum
  // value without a name.
  out.kind = kind >= 0 && kind <= 3 ? static_cast<HistoryRowKind>(kind) : HistoryRowKind::Ordinary;
  // NULL leaves the field absent, while a negative number makes it present with the value 0.
  if (auto target = MARVEK_TRY(c.optional_integer(3))) out.target = non_negative(*target);
  out.author_account = MARVEK_TRY(c.optional_text(4));
  if (auto id = MARVEK_TRY(c.optional_integer(5))) out.author_user_id = u32_or_zero(*id);
  out.author_name = MARVEK_TRY(c.text(6));
  const std::int64_t format = MARVEK_TRY(c.integer(7));
  out.format = format >= 0 && format <= 255 ? static_cast<std::uint8_t>(format) : 0;
  out.content = MARVEK_TRY(c.text(8));
  if (auto reply = MARVEK_TRY(c.optional_integer(9))) out.reply_to = non_negative(*reply);
  out.sent_ms = MARVEK_TRY(c.integer(10));
  out.edited_ms = MARVEK_TRY(c.optional_integer(11));
  out.edits = u32_or_zero(MARVEK_TRY(c.integer(12)));
  out.deleted_ms = MARVEK_TRY(c.optional_integer(13));
  if (auto reason = MARVEK_TRY(c.optional_integer(14))) out.delete_reason = u32_or_zero(*reason);
  return out;
}

}  // namespace marvek::storage::server
