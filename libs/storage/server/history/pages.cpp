/*
 * Turns a read request into one page of history rows. The anchor decides which one or two windows
 * of sequence numbers read_page fetches, and fetch_history_window clips the reader's ranges to a
 * window and queries them in turn until its limit is reached. The main fetches ask for one row
 * more than the page wants, so that cut can tell from the spare row that more history follows.
 * Both parts stay ordered from the anchor outwards until trim_to_budget has taken rows off their
 * far ends; only then is the older part turned round.
 */
#include "storage/server/history/pages.hpp"

#include <algorithm>
#include <limits>

#include "storage/server/columns.hpp"
#include "storage/server/history/rows.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::HistoryRow;
using ipc::server::SeqRange;
namespace anchor = ipc::server::anchor;

constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

// "SELECT <columns> FROM history_messages WHERE conversation = $1 AND seq >= $2 AND seq <= $3
// ORDER BY seq [DESC] LIMIT $4"
std::string range_query(FetchOrder order) {
  return std::string("SELECT ") + std::string(kHistorySelectColumns) +
         " FROM history_messages WHERE conversation = $1 AND seq >= $2 AND seq <= $3 ORDER BY "
         "seq" +
         (order == FetchOrder::Descending ? " DESC" : "") + " LIMIT $4";
}

// Both texts are built on the first call and live as long as the program, so the returned
// reference stays valid.
const std::string& range_query_text(FetchOrder order) {
  static const std::string ascending = range_query(FetchOrder::Ascending);
  static const std::string descending = range_query(FetchOrder::Descending);
  return order == FetchOrder::Ascending ? ascending : descending;
}

// Bound as a signed 64-bit value; above 2^63 - 1 it is 2^63 - 1.
sql::Value capped(std::uint64_t value) {
  // Uncapped, an open end of 2^64 - 1 would be cast to -1, and "seq <= -1" would match no valid
  // row.
  return sql::Value(static_cast<std::int64_t>(std::min(value, kSeqLimit)));
}

// Stays at the top instead of wrapping to 0, which would restart a newer fetch at the oldest rows.
std::uint64_t after(std::uint64_t seq) { return seq == kLast ? kLast : seq + 1; }

std::uint64_t content_bytes(const PageParts& parts) {
  std::uint64_t total = 0;
  for (const auto& row : parts.older) total += row.content.size();
  for (const auto& row : parts.newer) total += row.content.size();
  return total;
}

// Keeps the first `n` rows of a part; true when rows were cut.
bool cut(std::vector<HistoryRow>& part, std::size_t n) {
  if (part.size() <= n) return false;
  part.resize(n);
  return true;
}

}  // namespace

// Ranges are neither sorted nor merged here: they must arrive ascending and disjoint for a fetch
// to return its rows in order and once each.
std::vector<SeqRange> clip_ranges(const std::vector<SeqRange>& ranges, std::uint64_t from,
                                  std::uint64_t to, FetchOrder order) {
  std::vector<SeqRange> clipped;
  for (const SeqRange& range : ranges) {
    const SeqRange c{std::max(range.start, from), std::min(range.end, to)};
    // Both ends are inclusive, so a range with equal ends still holds one number.
    if (c.end >= c.start) clipped.push_back(c);
  }
  if (order == FetchOrder::Descending) std::reverse(clipped.begin(), clipped.end());
  return clipped;
}

Result<std::vector<HistoryRow>, StorageError> fetch_history_window(
    sql::Connection& connection, const std::string& conversation, std::uint64_t from,
    std::uint64_t to, FetchOrder order, std::uint64_t limit, const std::vector<SeqRange>& ranges) {
  std::vector<HistoryRow> collected;
  for (const SeqRange& range : clip_ranges(ranges, from, to, order)) {
    // Leaving here also keeps limit - collected.size() below from wrapping.
    if (collected.size() >= limit) break;
    // No stored seq lies above 2^63 - 1; bound capped, such a range would read the row there.
    if (range.start > kSeqLimit) continue;
    // Each query asks only for what is still wanted: with a limit of 3 and one row from the first
    // range, the next range is read with LIMIT 2.
    const sql::Value params[] = {sql::Value(conversation), capped(range.start), capped(range.end),
                                 capped(limit - collected.size())};
    auto rows = MARVEK_TRY(query(connection, range_query_text(order), params));
    for (auto& row : rows) {
      collected.push_back(MARVEK_TRY(page_row(connection.backend(), row)));
    }
  }
  return collected;
}

void trim_to_budget(PageParts& parts, std::uint64_t max_bytes) {
  std::uint64_t total = content_bytes(parts);
  while (total > max_bytes && parts.older.size() + parts.newer.size() > 1) {
    // The chosen part always has a row to lose, since two or more remain in total. Its flag is set
    // because the dropped row still exists beyond the page.
    auto& part = !parts.newer.empty() && parts.newer.size() >= parts.older.size() ? parts.newer
                                                                                  : parts.older;
    (&part == &parts.newer ? parts.has_newer : parts.has_older) = true;
    total -= part.back().content.size();
    part.pop_back();
  }
}

Result<ipc::server::reply::Page, StorageError> read_page(
    ServerDatabase& database, const ipc::server::request::ReadPage& request) {
  if (over_limit(request.conversation, kHistoryIdLimit)) {
    return fail(StorageError::invalid_message());
  }
  // A requested limit of 0 becomes 1 and one of 500 becomes 100.
  const std::uint64_t n = std::clamp<std::uint32_t>(request.limit, 1, kPageRowLimit);
  auto lease = MARVEK_TRY(database.acquire());
  auto fetch = [&](std::uint64_t from, std::uint64_t to, FetchOrder order, std::uint64_t limit) {
    return fetch_history_window(*lease, request.conversation, from, to, order, limit,
                                request.ranges);
  };
  PageParts parts;
  if (std::holds_alternative<anchor::Latest>(request.anchor)) {
    parts.older = MARVEK_TRY(fetch(1, kLast, FetchOrder::Descending, n + 1));
    parts.has_older = cut(parts.older, n);
  } else if (const auto* before = std::get_if<anchor::Before>(&request.anchor)) {
    const std::uint64_t s = before->seq;
    // The anchor's own row is left out. For s of 0 or 1 the window is [1, 0], which clips to
    // nothing, and s - 1 cannot wrap.
    parts.older = MARVEK_TRY(fetch(1, s <= 1 ? 0 : s - 1, FetchOrder::Descending, n + 1));
    parts.has_older = cut(parts.older, n);
    // One row is enough to answer the question; the window starts at s, so the anchor's own row
    // counts as newer.
    parts.has_newer = !MARVEK_TRY(fetch(s, kLast, FetchOrder::Ascending, 1)).empty();
  } else if (const auto* later = std::get_if<anchor::After>(&request.anchor)) {
    const std::uint64_t s = later->seq;
    parts.newer = MARVEK_TRY(fetch(after(s), kLast, FetchOrder::Ascending, n + 1));
    parts.has_newer = cut(parts.newer, n);
    parts.has_older = !MARVEK_TRY(fetch(1, s, FetchOrder::Descending, 1)).empty();
  } else {
    const std::uint64_t s = std::get<anchor::Around>(request.anchor).seq;
    // An odd row goes to the older side, which includes the anchor: n = 5 gives 3 older and 2
    // newer. With n = 1 the newer share is 0, and its single probe row only sets has_newer.
    const std::uint64_t newer_share = n / 2;
    const std::uint64_t older_share = n - newer_share;
    parts.older = MARVEK_TRY(fetch(1, s, FetchOrder::Descending, older_share + 1));
    parts.newer = MARVEK_TRY(fetch(after(s), kLast, FetchOrder::Ascending, newer_share + 1));
    parts.has_older = cut(parts.older, older_share);
    parts.has_newer = cut(parts.newer, newer_share);
  }
  trim_to_budget(parts, std::min(request.max_bytes, kPageByteLimit));

  ipc::server::reply::Page page;
  page.rows.reserve(parts.older.size() + parts.newer.size());
  // The older part is newest first, so it is read backwards to join the newer part in ascending
  // order.
  std::move(parts.older.rbegin(), parts.older.rend(), std::back_inserter(page.rows));
  std::move(parts.newer.begin(), parts.newer.end(), std::back_inserter(page.rows));
  page.has_older = parts.has_older;
  page.has_newer = parts.has_newer;
  return page;
}

}  // namespace marvek::storage::server
