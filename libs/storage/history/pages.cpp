/*
 * Reads a channel's messages in pages, ordered by time and then id. Callers name a position by
 * message id, which anchor_time turns into a time, and the pair becomes the key of a query that
 * returns the rows nearest to it first. Each query asks for one row more than the page may hold,
 * so a leftover row shows that more exist. Pages are cut by row count and by a byte budget, come
 * out oldest first, and carry the id from which the next page continues.
 */
#include "storage/history/pages.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace marvek::storage::history {

namespace {

using ipc::records::HistoryMessage;
using ipc::records::StoredMessage;
using sql::Value;

// With kMax as both time and id the older query starts at the newest row; with kMin as both the
// newer query starts at the oldest.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The pair comparison breaks ties in time by id: for the key (100, 7), rows (100, 6) and (99, 50)
// qualify and (100, 8) does not. to_stored reads the columns by position, so their order must
// match it in both statements.
constexpr std::string_view kOlderRows =
    "SELECT id, server, channel, author, observed_at_ms, body, seq, edited_ms, deleted_ms, format, "
    "own FROM messages WHERE server = $1 AND channel = $2 AND (observed_at_ms, id) < ($3, $4) "
    "ORDER BY observed_at_ms DESC, id DESC LIMIT $5";
constexpr std::string_view kNewerRows =
    "SELECT id, server, channel, author, observed_at_ms, body, seq, edited_ms, deleted_ms, format, "
    "own FROM messages WHERE server = $1 AND channel = $2 AND (observed_at_ms, id) > ($3, $4) "
    "ORDER BY observed_at_ms, id LIMIT $5";

// A limit of 0 becomes 1 and 500 becomes 100.
std::int64_t clamp_limit(std::uint16_t limit) { return std::clamp<std::int64_t>(limit, 1, 100); }

// Moves the text out of the row, which must not be read for it again. A value that is not text
// gives an empty string.
std::string take_text(Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return {};
}

// The indexes follow the select lists above. A missing id or time reads as 0, while seq, edited_ms
// and deleted_ms stay empty, so that absent and zero remain distinct.
StoredMessage to_stored(sql::Row& row) {
  StoredMessage m;
  m.id = sql::as_int(row[0]).value_or(0);
  m.message.server = take_text(row[1]);
  m.message.channel = take_text(row[2]);
  m.message.author = take_text(row[3]);
  m.message.observed_at_ms = sql::as_int(row[4]).value_or(0);
  m.message.body = take_text(row[5]);
  m.seq = sql::as_int(row[6]);
  m.edited_ms = sql::as_int(row[7]);
  m.deleted_ms = sql::as_int(row[8]);
  m.message.format = stored_format(row[9]);
  if (const auto own = sql::as_int(row[10])) m.message.own = *own != 0;
  return m;
}

// Counts the four texts only; numbers and flags are not charged to the budget.
std::size_t row_size(const StoredMessage& m) {
  return m.message.server.size() + m.message.channel.size() + m.message.author.size() +
         m.message.body.size();
}

// What may still be added after `total` bytes.
std::size_t room(std::size_t total) {
  // The total can exceed the budget, because a first row is taken at any size; the plain
  // subtraction would then wrap to a huge value.
  return total >= kPageBudgetBytes ? 0 : kPageBudgetBytes - total;
}

Result<std::vector<StoredMessage>, StorageError> fetch_page_rows(
    sql::Connection& c, std::string_view statement, std::string_view server,
    std::string_view channel, std::int64_t time, std::int64_t id, std::int64_t count) {
  const Value params[] = {std::string(server), std::string(channel), time, id, count};
  auto rows = c.query(statement, params);
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));
  std::vector<StoredMessage> out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(to_stored(row));
  return out;
}

// left_out means that fetched rows remain beyond the taken ones, so the page needs a cursor.
struct Taken {
  std::vector<StoredMessage> rows;
  bool left_out = false;
};

// Takes rows from the front, nearest to the key first. For a limit of 50 and 51 fetched rows that
// fit the budget, 50 are taken and left_out is true; with 50 fetched it is false.
Taken take_within_budget(std::vector<StoredMessage> rows, std::int64_t limit) {
  Taken taken;
  const std::size_t fetched = rows.size();
  std::size_t total = 0;
  for (auto& row : rows) {
    if (std::ssize(taken.rows) >= limit) break;
    const std::size_t size = row_size(row);
    // The first row goes in whatever its size, or a single large message would block paging for
    // good. Stopping at the first row that does not fit, instead of trying smaller ones behind it,
    // keeps the page free of gaps.
    if (!taken.rows.empty() && size > room(total)) break;
    total += size;
    taken.rows.push_back(std::move(row));
  }
  taken.left_out = taken.rows.size() < fetched;
  return taken;
}

}  // namespace

// Values outside 0 to 255 give nullopt, since the cast would wrap them: 256 would read as format
// 0.
std::optional<std::uint8_t> stored_format(const sql::Value& column) {
  const std::optional<std::int64_t> value = sql::as_int(column);
  if (!value || *value < 0 || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// If the id is not in this channel, the time of the nearest lower id there stands in, so a cursor
// to a removed message still works. With rows 5 and 9 and the id 7, the result is the time of row
// 5. Empty means that the channel has no row at or below the id.
Result<std::optional<std::int64_t>, StorageError> anchor_time(sql::Connection& connection,
                                                              std::string_view server,
                                                              std::string_view channel,
                                                              std::int64_t id) {
  const Value exact[] = {id, std::string(server), std::string(channel)};
  auto rows = connection.query(
      "SELECT observed_at_ms FROM messages WHERE id = $1 AND server = $2 AND channel = $3", exact);
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));
  if (!rows->empty()) return sql::as_int((*rows)[0][0]);
  const Value before[] = {std::string(server), std::string(channel), id};
  rows = connection.query(
      "SELECT observed_at_ms FROM messages WHERE server = $1 AND channel = $2 AND id < $3 ORDER "
      "BY id DESC LIMIT 1",
      before);
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));
  if (rows->empty()) return std::optional<std::int64_t>();
  return sql::as_int((*rows)[0][0]);
}

Result<HistoryPage, StorageError> older_page(sql::Connection& connection, std::string_view server,
                                             std::string_view channel,
                                             std::optional<std::int64_t> anchor,
                                             std::uint16_t limit) {
  const std::int64_t l = clamp_limit(limit);
  std::int64_t time = kMax, id = kMax;
  if (anchor) {
    const auto t = MARVEK_TRY(anchor_time(connection, server, channel, *anchor));
    // An anchor that resolves to no time has no older side to show.
    if (!t) return HistoryPage{};
    time = *t;
    id = *anchor;
  }
  auto rows = MARVEK_TRY(fetch_page_rows(connection, kOlderRows, server, channel, time, id, l + 1));
  Taken taken = take_within_budget(std::move(rows), l);
  HistoryPage page;
  // Must run before the reverse: the rows are still newest first, so the last one is the oldest on
  // the page and the anchor for the next.
  if (!taken.rows.empty() && taken.left_out) page.older = taken.rows.back().id;
  std::reverse(taken.rows.begin(), taken.rows.end());
  page.messages = std::move(taken.rows);
  return page;
}

Result<std::vector<HistoryMessage>, StorageError> recent_messages(sql::Connection& connection,
                                                                  std::string_view server,
                                                                  std::string_view channel,
                                                                  std::uint16_t limit) {
  // older_page would raise a limit of 0 to 1 and return a message.
  if (limit == 0) return std::vector<HistoryMessage>();
  auto page = MARVEK_TRY(older_page(connection, server, channel, std::nullopt, limit));
  std::vector<HistoryMessage> out;
  out.reserve(page.messages.size());
  for (auto& row : page.messages) out.push_back(std::move(row.message));
  return out;
}

Result<HistoryPage, StorageError> newer_page(sql::Connection& connection, std::string_view server,
                                             std::string_view channel, std::int64_t id,
                                             std::uint16_t limit) {
  const std::int64_t l = clamp_limit(limit);
  const auto t = MARVEK_TRY(anchor_time(connection, server, channel, id));
  // Without an anchor time the page begins at the channel's oldest row.
  const std::int64_t time = t ? *t : kMin, key_id = t ? id : kMin;
  auto rows =
      MARVEK_TRY(fetch_page_rows(connection, kNewerRows, server, channel, time, key_id, l + 1));
  Taken taken = take_within_budget(std::move(rows), l);
  HistoryPage page;
  if (!taken.rows.empty() && taken.left_out) page.newer = taken.rows.back().id;
  page.messages = std::move(taken.rows);
  return page;
}

// Fills the page from both sides of the anchor, row by row in turn, so that a tight budget is
// shared between them. Side a runs from the anchor to older rows and side b to newer ones, both
// nearest first.
Result<HistoryPage, StorageError> page_around(sql::Connection& connection, std::string_view server,
                                              std::string_view channel, std::int64_t id,
                                              std::uint16_t limit) {
  // Each side gets half of the limit: 0 and 1 give one row, 50 gives 25, and 5 gives 2, so an odd
  // limit returns at most one row less than asked.
  const std::int64_t half = std::min<std::int64_t>(std::max<std::int64_t>(limit, 2), 100) / 2;
  const auto t = MARVEK_TRY(anchor_time(connection, server, channel, id));
  std::vector<StoredMessage> a, b;
  if (t) {
    // The older side starts with the anchor row itself.
    const std::int64_t after_anchor = id == kMax ? kMax : id + 1;
    a = MARVEK_TRY(
        fetch_page_rows(connection, kOlderRows, server, channel, *t, after_anchor, half + 1));
    b = MARVEK_TRY(fetch_page_rows(connection, kNewerRows, server, channel, *t, id, half + 1));
  } else {
    b = MARVEK_TRY(fetch_page_rows(connection, kNewerRows, server, channel, kMin, kMin, half + 1));
  }
  // The extra row fetched for each side is never offered; it only shows that more rows follow.
  const std::size_t offer_a = std::min<std::size_t>(a.size(), static_cast<std::size_t>(half));
  const std::size_t offer_b = std::min<std::size_t>(b.size(), static_cast<std::size_t>(half));
  std::size_t taken_a = 0, taken_b = 0, total = 0;
  bool active_a = true, active_b = true;
  // Offers the next row of one side. A side closes for good when its rows run out or one does not
  // fit, so it has no gaps, while the other side may go on with the room left. The budget is not
  // applied while the total is 0, which lets the first row in at any size.
  const auto offer = [&](std::vector<StoredMessage>& side, std::size_t offered, std::size_t& n,
                         bool& active) {
    if (!active) return;
    if (n >= offered) {
      active = false;
      return;
    }
    const std::size_t size = row_size(side[n]);
    if (total != 0 && size > room(total)) {
      active = false;
      return;
    }
    total += size;
    ++n;
  };
  while (active_a || active_b) {
    // Side a goes first, so the anchor row gets that exemption when it exists.
    offer(a, offer_a, taken_a, active_a);
    offer(b, offer_b, taken_b, active_b);
  }
  HistoryPage page;
  if (taken_a > 0 && a.size() > taken_a) page.older = a[taken_a - 1].id;
  if (b.size() > taken_b) {
    if (taken_b > 0) {
      // Side b is oldest first, so its last taken row is the newest on the page.
      page.newer = b[taken_b - 1].id;
    } else if (taken_a > 0) {
      // Newer rows exist but none fitted, as when a large anchor row uses up the budget. The
      // newest row on the page is then a[0], and newer_page continues after it.
      page.newer = a[0].id;
    }
  }
  page.messages.reserve(taken_a + taken_b);
  // Side a is walked backwards to turn newest first into oldest first; side b already has that
  // order and follows it.
  for (std::size_t i = taken_a; i-- > 0;) page.messages.push_back(std::move(a[i]));
  for (std::size_t i = 0; i < taken_b; ++i) page.messages.push_back(std::move(b[i]));
  return page;
}

}  // namespace marvek::storage::history
