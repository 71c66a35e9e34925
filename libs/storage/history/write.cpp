/*
 * Writes messages and keeps the search row of each in step with it. Every public function does its
 * work in one transaction, and an error returns before the commit, so a message and its search row
 * change together or not at all. New rows go through store_new_row. A server's copy of a message
 * already held, found by server, channel and seq, goes through merge, which decides by edit and
 * deletion times what survives. Deleted messages stay as rows with empty text, so that late copies
 * or edits cannot bring the text back.
 */
#include "storage/history/write.hpp"

#include <optional>
#include <string>

#include "storage/search_text/index.hpp"
#include "storage/search_text/text.hpp"

namespace marvek::storage::history {

namespace {

using ipc::records::HistoryMessage;
using ipc::records::ServerHistoryMessage;
using sql::Value;

// Wraps an SQL error as a StorageError so the TRY macros can pass it on from functions that return
// one. The void case has no value to move out.
template <class T>
Result<T, StorageError> lift(Result<T, sql::SqlError> result) {
  if (!result) return fail(StorageError::sql(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Lengths are in bytes, and a text exactly at its limit is accepted.
bool within_limits(const HistoryMessage& m) {
  return m.server.size() <= kMaxNameBytes && m.channel.size() <= kMaxNameBytes &&
         m.author.size() <= kMaxNameBytes && m.body.size() <= kMaxBodyBytes;
}

Value optional_value(const std::optional<std::int64_t>& v) {
  return v ? Value(*v) : Value(nullptr);
}

Value format_value(const std::optional<std::uint8_t>& format) {
  return format ? Value(std::int64_t{*format}) : Value(nullptr);
}

// Three states are stored: 1, 0 and NULL for a copy that does not say. The updates rely on the
// NULL, since COALESCE then keeps the stored flag.
Value own_value(const std::optional<bool>& own) {
  return own ? Value(std::int64_t{*own ? 1 : 0}) : Value(nullptr);
}

std::optional<std::int64_t> optional_int(const Value& v) { return sql::as_int(v); }

// Holds a reference and views only, so the caller must keep the message and both search texts
// alive until store_new_row returns. The body is separate from the message because a deleted
// message is stored with an empty one.
struct NewRow {
  const HistoryMessage& message;
  std::string_view body;
  std::optional<std::int64_t> seq, edited_ms, deleted_ms;
  std::string_view search_author, search_text;
};

// Must run inside the caller's transaction, as it makes three writes. The message goes first: its
// new id is the key of the search row, which in turn must exist before it is indexed.
Result<std::int64_t, StorageError> store_new_row(sql::Connection& c, const NewRow& row) {
  const HistoryMessage& m = row.message;
  const Value params[] = {m.server,
                          m.channel,
                          m.author,
                          m.observed_at_ms,
                          std::string(row.body),
                          optional_value(row.seq),
                          optional_value(row.edited_ms),
                          optional_value(row.deleted_ms),
                          format_value(m.format),
                          own_value(m.own)};
  auto rows = MARVEK_TRY(lift(c.query(
      "INSERT INTO messages (server, channel, author, observed_at_ms, body, seq, edited_ms, "
      "deleted_ms, format, own) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
      params)));
  // Without an id the search row could not be tied to the message, so this counts as a failure and
  // the caller's transaction is not committed.
  if (rows.size() != 1 || !sql::as_int(rows[0][0])) {
    return fail(StorageError::sql(sql::SqlError::sqlite(0, "the insert returned no row id")));
  }
  const std::int64_t id = *sql::as_int(rows[0][0]);
  MARVEK_TRY_VOID(
      lift(search_text::insert_search_row(c, id, m.server, row.search_author, row.search_text)));
  // The range is half open, so this covers the one new row.
  MARVEK_TRY_VOID(lift(search_text::index_id_range(c, id, id + 1)));
  return id;
}

// Absent is earlier than any time.
bool earlier(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  // Absent against 5 is true, 5 against absent is false, and 5 against 5 is false. Equal times
  // therefore do not make an incoming copy older, and merge lets it replace the stored one.
  return b && (!a || *a < *b);
}

// Handles three cases in order: a deletion on either side wins over any text, an incoming copy
// with an older edit time changes at most the own flag, and any other copy replaces the stored
// text. The order matters, because a deleted row must not get its body back from a copy with a
// later edit.
Result<void, StorageError> merge(sql::Connection& c, std::int64_t id,
                                 const std::optional<std::int64_t>& stored_edited,
                                 const std::optional<std::int64_t>& stored_deleted,
                                 const ServerHistoryMessage& item) {
  const HistoryMessage& m = item.message;
  // Whose message it is does not change with its text: a copy that does not say (a server's)
  // keeps what the row knows, whichever copy is newer.
  if (stored_deleted || item.deleted_ms) {
    // The later edit time is kept: 900 stored and 700 incoming leaves 900. For the deletion time
    // the stored one wins when there is one, so repeated copies do not move it.
    const auto later = earlier(item.edited_ms, stored_edited) ? stored_edited : item.edited_ms;
    const auto deleted = stored_deleted ? stored_deleted : item.deleted_ms;
    const Value params[] = {id,
                            m.author,
                            m.observed_at_ms,
                            std::string(),
                            optional_value(later),
                            optional_value(deleted),
                            own_value(m.own)};
    MARVEK_TRY_VOID(lift(c.execute(
        "UPDATE messages SET author = $2, observed_at_ms = $3, body = $4, edited_ms = $5, "
        "deleted_ms = $6, own = COALESCE($7, own) WHERE id = $1",
        params)));
    // Empty texts leave the search row in place with no word or author name to be found by.
    return lift(search_text::refresh_search_row(c, id, "", ""));
  }
  // With 900 stored, a copy edited at 700 or never edited is out of date, so its author, time and
  // body are ignored.
  if (earlier(item.edited_ms, stored_edited)) {
    if (!m.own.has_value()) return {};
    const Value params[] = {id, own_value(m.own)};
    MARVEK_TRY_VOID(lift(c.execute("UPDATE messages SET own = $2 WHERE id = $1", params)));
    return {};
  }
  // The format goes with the body it describes.
  const Value params[] = {id,
                          m.author,
                          m.observed_at_ms,
                          m.body,
                          optional_value(item.edited_ms),
                          nullptr,
                          format_value(m.format),
                          own_value(m.own)};
  // The format is overwritten even with NULL, since the old one described the old body, while own
  // falls back to the stored value. The deletion time is NULL on both sides here.
  MARVEK_TRY_VOID(lift(
      c.execute("UPDATE messages SET author = $2, observed_at_ms = $3, body = $4, edited_ms = $5, "
                "deleted_ms = $6, format = $7, own = COALESCE($8, own) WHERE id = $1",
                params)));
  // The search row is rebuilt from the same body and format just written, with the author in lower
  // case. The last flag is true for messages that carry a seq and false in append_message, which
  // has none.
  return lift(search_text::refresh_search_row(
      c, id, search_text::stored_search_text(m.body, m.format, true),
      search_text::lower(m.author)));
}

Result<sql::Transaction, StorageError> begin(sql::Connection& c) {
  return lift(sql::Transaction::begin(c));
}

}  // namespace

// Always adds a row, without looking for an equal message. It has no seq yet; assign_seq can give
// it one later and resolves a clash with a copy from the server.
Result<std::int64_t, StorageError> append_message(sql::Connection& connection,
                                                  const HistoryMessage& message) {
  if (!within_limits(message)) return fail(StorageError::invalid_message());
  auto transaction = MARVEK_TRY(begin(connection));
  const std::string author = search_text::lower(message.author);
  const std::string text = search_text::stored_search_text(message.body, message.format, false);
  const std::int64_t id =
      MARVEK_TRY(store_new_row(connection, NewRow{message, message.body, std::nullopt, std::nullopt,
                                                  std::nullopt, author, text}));
  MARVEK_TRY_VOID(lift(transaction.commit()));
  return id;
}

// The returned ids match the items by position. Two items with the same seq in one batch are no
// problem: the second finds the row of the first within the transaction and merges into it. An SQL
// error on any item undoes the whole batch.
Result<std::vector<std::int64_t>, StorageError> store_server_messages(
    sql::Connection& connection, std::span<const ServerHistoryMessage> items) {
  if (items.size() > kMaxServerBatch) return fail(StorageError::invalid_message());
  auto transaction = MARVEK_TRY(begin(connection));
  std::vector<std::int64_t> ids;
  ids.reserve(items.size());
  for (const ServerHistoryMessage& item : items) {
    const HistoryMessage& m = item.message;
    if (!within_limits(m)) {
      // An oversized item is skipped without failing the batch, and 0 holds its place. Three items
      // with the second too large may give 41, 0, 42.
      ids.push_back(0);
      continue;
    }
    const Value key[] = {m.server, m.channel, item.seq};
    auto found = MARVEK_TRY(lift(connection.query(
        "SELECT id, edited_ms, deleted_ms FROM messages WHERE server = $1 AND channel = $2 AND "
        "seq = $3",
        key)));
    if (found.empty()) {
      // A message first seen as deleted still gets a row, with empty body and search texts. An
      // older copy that arrives later then meets the deletion in merge instead of being stored as
      // new.
      const bool deleted = item.deleted_ms.has_value();
      const std::string author = deleted ? std::string() : search_text::lower(m.author);
      const std::string text =
          deleted ? std::string() : search_text::stored_search_text(m.body, m.format, true);
      ids.push_back(MARVEK_TRY(store_new_row(
          connection, NewRow{m, deleted ? std::string_view() : std::string_view(m.body), item.seq,
                             item.edited_ms, item.deleted_ms, author, text})));
      continue;
    }
    const std::int64_t id = sql::as_int(found[0][0]).value_or(0);
    MARVEK_TRY_VOID(
        merge(connection, id, optional_int(found[0][1]), optional_int(found[0][2]), item));
    ids.push_back(id);
  }
  MARVEK_TRY_VOID(lift(transaction.commit()));
  return ids;
}

// Gives the row `id` its seq, or removes the row when another one in the conversation already has
// that seq. An unknown id changes nothing and still returns true.
Result<bool, StorageError> assign_seq(sql::Connection& connection, std::int64_t id,
                                      std::int64_t seq) {
  auto transaction = MARVEK_TRY(begin(connection));
  const Value by_id[] = {id};
  auto row = MARVEK_TRY(
      lift(connection.query("SELECT server, channel, own FROM messages WHERE id = $1", by_id)));
  if (!row.empty()) {
    // The row itself is left out of the lookup, so repeating a call with the same seq ends in the
    // plain update instead of deleting the row. The lookup has to come first, as the unique index
    // on server, channel and seq would refuse a second holder.
    const Value other_key[] = {row[0][0], row[0][1], seq, id};
    auto other = MARVEK_TRY(lift(connection.query(
        "SELECT id FROM messages WHERE server = $1 AND channel = $2 AND seq = $3 AND id <> $4",
        other_key)));
    if (other.empty()) {
      const Value change[] = {id, seq};
      MARVEK_TRY_VOID(
          lift(connection.execute("UPDATE messages SET seq = $2 WHERE id = $1", change)));
    } else {
      // The conversation already holds this message: the named copy goes, search row first. The
      // copy kept (a server's, say) learns from it whose message it is.
      const Value carried[] = {other[0][0], row[0][2]};
      // $2 is the flag of the row about to go: if it is NULL, the kept row's own value stays.
      MARVEK_TRY_VOID(lift(connection.execute(
          "UPDATE messages SET own = COALESCE($2, own) WHERE id = $1", carried)));
      // message_search.id references messages, so PostgreSQL would refuse to delete the message
      // while its search row exists.
      MARVEK_TRY_VOID(lift(search_text::remove_search_row(connection, id)));
      MARVEK_TRY_VOID(lift(connection.execute("DELETE FROM messages WHERE id = $1", by_id)));
    }
  }
  MARVEK_TRY_VOID(lift(transaction.commit()));
  return true;
}

// Returns false when no row has this seq, when the message is deleted, or when a later edit is
// stored. With 900 stored, an edit at 900 is applied and one at 899 is not.
Result<bool, StorageError> edit_message(sql::Connection& connection, std::string_view server,
                                        std::string_view channel, std::int64_t seq,
                                        std::string_view body, std::int64_t edited_ms) {
  if (server.size() > kMaxNameBytes || channel.size() > kMaxNameBytes ||
      body.size() > kMaxBodyBytes) {
    return fail(StorageError::invalid_message());
  }
  auto transaction = MARVEK_TRY(begin(connection));
  const Value key[] = {std::string(server), std::string(channel), seq, edited_ms};
  auto found = MARVEK_TRY(lift(connection.query(
      "SELECT id, author FROM messages WHERE server = $1 AND channel = $2 AND seq = $3 AND "
      "deleted_ms IS NULL AND (edited_ms IS NULL OR edited_ms <= $4)",
      key)));
  if (found.empty()) return false;  // the transaction rolls back; nothing was written
  const std::int64_t id = sql::as_int(found[0][0]).value_or(0);
  // The author does not change, but refreshing the search row writes both of its texts, so the
  // name is read back; a cell that holds no text counts as empty.
  const std::string* author = std::get_if<std::string>(&found[0][1]);
  // An edit's new text is Markdown, whatever the original was.
  const Value change[] = {id, std::string(body), edited_ms,
                          std::int64_t{ipc::records::kMarkdownBody}};
  MARVEK_TRY_VOID(lift(connection.execute(
      "UPDATE messages SET body = $2, edited_ms = $3, format = $4 WHERE id = $1", change)));
  MARVEK_TRY_VOID(lift(search_text::refresh_search_row(
      connection, id, search_text::stored_search_text(body, ipc::records::kMarkdownBody, true),
      search_text::lower(author != nullptr ? *author : std::string()))));
  MARVEK_TRY_VOID(lift(transaction.commit()));
  return true;
}

// Empties the message but keeps its row, which makes merge and edit_message treat it as deleted
// from then on. False means that no row has this seq; deleting again returns true.
Result<bool, StorageError> delete_message(sql::Connection& connection, std::string_view server,
                                          std::string_view channel, std::int64_t seq,
                                          std::int64_t deleted_ms) {
  if (server.size() > kMaxNameBytes || channel.size() > kMaxNameBytes) {
    return fail(StorageError::invalid_message());
  }
  auto transaction = MARVEK_TRY(begin(connection));
  const Value key[] = {std::string(server), std::string(channel), seq};
  auto found = MARVEK_TRY(lift(connection.query(
      "SELECT id FROM messages WHERE server = $1 AND channel = $2 AND seq = $3", key)));
  if (found.empty()) return false;
  const std::int64_t id = sql::as_int(found[0][0]).value_or(0);
  const Value change[] = {id, deleted_ms};
  // The first deletion time stays: with 500 stored, a repeat at 800 leaves 500.
  MARVEK_TRY_VOID(lift(connection.execute(
      "UPDATE messages SET body = '', deleted_ms = COALESCE(deleted_ms, $2) WHERE id = $1",
      change)));
  // Without this the removed text would still be found by a search.
  MARVEK_TRY_VOID(lift(search_text::refresh_search_row(connection, id, "", "")));
  MARVEK_TRY_VOID(lift(transaction.commit()));
  return true;
}

}  // namespace marvek::storage::history
