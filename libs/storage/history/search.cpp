/*
 * Turns a search request into one SQL query and cuts its rows into a page of hits. search_history
 * refuses oversized requests, parses the query text and takes its bounds from the cursor, or open
 * bounds on a first page. A query with words runs a ranked full-text statement, ordered by score
 * and then id; one with only an author filter runs a plain statement ordered by id. Both exist
 * once per backend and return the same columns in the same order, which to_hit reads by position.
 * The loop at the end stops at the row limit or the byte budget and leaves a cursor when rows
 * remain.
 */
#include "storage/history/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "storage/history/pages.hpp"
#include "storage/history/write.hpp"
#include "storage/search_text/text.hpp"
#include "storage/search_text/words.hpp"

namespace marvek::storage::history {

namespace {

using ipc::records::HistorySearch;
using ipc::records::SearchCursor;
using ipc::records::StoredMessage;
using ipc::storage::reply::SearchPage;
using sql::Value;

// Stands for "no bound": the score and id limits of a first page, and the smallest search row id
// while message_search is empty, so that any message then counts as not indexed.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The first EXISTS finds messages older than the oldest search row, the second finds search rows
// still below the full-text mark. With messages 1 to 10 and search rows from 6 on, message 1 lies
// below 6 and the answer is true. An empty history gives false.
constexpr std::string_view kIndexing =
    "SELECT EXISTS (SELECT 1 FROM messages WHERE id < (SELECT COALESCE(MIN(id), $1) FROM "
    "message_search)) OR EXISTS (SELECT 1 FROM message_search WHERE id < (SELECT below FROM "
    "search_backfill))";

// The score divides by the age in float8: subtracting a hostile server's extreme timestamp in
// bigint would fail the whole search with an overflow. The servers come as an array literal
// (the SQL layer binds texts and integers only).
constexpr std::string_view kRankedPostgres =
    "SELECT m.id, m.server, m.channel, m.author, m.observed_at_ms, m.body, page.score, m.seq, "
    "m.format "
    "FROM (\n"
    "    SELECT id, score FROM (\n"
    "        SELECT s.id AS id, (ts_rank(s.document, q, 1)::float8 * 1000000000.0::float8 / "
    "(1.0::float8 + GREATEST(0::float8, $2::float8 - m.observed_at_ms::float8) / "
    "2592000000.0::float8))::bigint AS score\n"
    "        FROM message_search s JOIN messages m ON m.id = s.id, to_tsquery('simple', $1) q\n"
    "        WHERE s.document @@ q AND s.server = ANY($3::text[])\n"
    "            AND ($4::text IS NULL OR m.channel = $4) AND s.author LIKE $5 ESCAPE '\\'\n"
    "    ) hits WHERE score < $6 OR (score = $6 AND id < $7) ORDER BY score DESC, id DESC "
    "LIMIT $8\n"
    ") page JOIN messages m ON m.id = page.id ORDER BY page.score DESC, page.id DESC";

// A text of 1,000 characters that is 2,592,000,000 ms old scores 1000000000 / 2 / 2 = 250,000,000.
// MAX keeps a timestamp later than the reference at age 0. The score is cast to an integer so the
// cursor can compare it exactly. The inner SELECT applies the cursor and the limit before bodies
// are fetched; the outer ORDER BY is needed because a join promises no order.
constexpr std::string_view kRankedSqlite =
    "SELECT m.id, m.server, m.channel, m.author, m.observed_at_ms, m.body, page.score, m.seq, "
    "m.format "
    "FROM (\n"
    "    SELECT id, score FROM (\n"
    "        SELECT s.id AS id, CAST(1000000000.0 / (1.0 + length(s.visible) / 1000.0) / (1.0 + "
    "MAX(0, $2 - m.observed_at_ms) / 2592000000.0) AS INTEGER) AS score\n"
    "        FROM message_fts JOIN message_search s ON s.id = message_fts.rowid JOIN messages m "
    "ON m.id = s.id\n"
    "        WHERE message_fts MATCH $1 AND s.server IN (SELECT value FROM json_each($3))\n"
    "            AND ($4 IS NULL OR m.channel = $4) AND s.author LIKE $5 ESCAPE '\\'\n"
    "    ) WHERE score < $6 OR (score = $6 AND id < $7) ORDER BY score DESC, id DESC LIMIT $8\n"
    ") page JOIN messages m ON m.id = page.id ORDER BY page.score DESC, page.id DESC";

// The constant 0 fills the score's place so the column positions match the ranked statements. Rows
// go by id alone, so this query takes no score bound.
constexpr std::string_view kAuthorPostgres =
    "SELECT m.id, m.server, m.channel, m.author, m.observed_at_ms, m.body, 0::bigint, m.seq, "
    "m.format "
    "FROM message_search s JOIN messages m ON m.id = s.id\n"
    "    WHERE s.server = ANY($1::text[]) AND ($2::text IS NULL OR m.channel = $2)\n"
    "        AND s.author LIKE $3 ESCAPE '\\' AND s.id < $4 ORDER BY s.id DESC LIMIT $5";

// Takes the same five parameters as its PostgreSQL twin, except that the servers come as a JSON
// array. A null $2 switches the channel filter off.
constexpr std::string_view kAuthorSqlite =
    "SELECT m.id, m.server, m.channel, m.author, m.observed_at_ms, m.body, 0, m.seq, m.format "
    "FROM "
    "message_search s JOIN messages m ON m.id = s.id\n"
    "    WHERE s.server IN (SELECT value FROM json_each($1)) AND ($2 IS NULL OR m.channel = $2)\n"
    "        AND s.author LIKE $3 ESCAPE '\\' AND s.id < $4 ORDER BY s.id DESC LIMIT $5";

// Sizes are in bytes, and a value exactly at its limit passes. The row limit is not checked here
// because search_history clamps it.
bool exceeds_limits(const HistorySearch& search) {
  if (search.query.size() > kMaxQueryBytes || search.servers.size() > kMaxSearchServers) {
    return true;
  }
  if (std::ranges::any_of(search.servers,
                          [](const std::string& s) { return s.size() > kMaxNameBytes; })) {
    return true;
  }
  // A channel name only means something within one server, so a channel with no server or with two
  // is refused. No servers and no channel passes and later gives an empty page.
  if (search.channel && (search.channel->size() > kMaxNameBytes || search.servers.size() != 1)) {
    return true;
  }
  return false;
}

// Inside a quoted word a doubled quote stands for one literal quote: a"b becomes a""b when the
// quote is ". The other kind of quote is copied as it is.
void append_doubled(std::string& out, std::string_view text, char quote) {
  for (const char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
}

// Moves the text out, so a cell can be taken only once. A null or integer cell gives an empty
// text.
std::string take_text(Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return {};
}

// The score travels beside the message because the cursor needs the score of the last hit kept.
struct Hit {
  StoredMessage message;
  std::int64_t score = 0;
};

Hit to_hit(sql::Row& row) {
  Hit hit;
  StoredMessage& m = hit.message;
  m.id = sql::as_int(row[0]).value_or(0);
  m.message.server = take_text(row[1]);
  m.message.channel = take_text(row[2]);
  m.message.author = take_text(row[3]);
  m.message.observed_at_ms = sql::as_int(row[4]).value_or(0);
  // The body is reduced to its visible text before hit_size measures it, so the page budget counts
  // what the page carries.
  m.message.body = search_text::visible_text(take_text(row[5]));
  hit.score = sql::as_int(row[6]).value_or(0);
  m.seq = sql::as_int(row[7]);
  m.message.format = stored_format(row[8]);
  return hit;
}

std::size_t hit_size(const StoredMessage& m) {
  return m.message.server.size() + m.message.channel.size() + m.message.author.size() +
         m.message.body.size();
}

}  // namespace

// Escapes the characters LIKE treats specially, so a_b becomes a\_b% and matches a literal
// underscore. The statement must name the backslash in its ESCAPE clause. An empty name gives %,
// which matches any author.
std::string like_prefix_pattern(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (const char c : name) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::string fts_match_expression(const core::search::SearchQuery& query) {
  std::string out;
  for (const auto& phrase : query.phrases) {
    out += " \"";
    for (std::size_t i = 0; i < phrase.size(); ++i) {
      if (i > 0) out += ' ';
      append_doubled(out, phrase[i], '"');
    }
    out += '"';
  }
  // The star follows the closing quote, since inside the quotes it would be part of the text.
  // Without phrases it is left out: a star alone is no valid expression.
  if (query.last_is_prefix && !query.phrases.empty()) out += '*';
  return out;
}

std::string tsquery_expression(const core::search::SearchQuery& query) {
  std::string out;
  for (std::size_t p = 0; p < query.phrases.size(); ++p) {
    if (p > 0) out += " & ";
    out += '(';
    const auto& phrase = query.phrases[p];
    for (std::size_t i = 0; i < phrase.size(); ++i) {
      if (i > 0) out += " <-> ";
      out += '\'';
      append_doubled(out, phrase[i], '\'');
      out += '\'';
      // Only the last word of the last phrase may be unfinished, so only it gets the prefix mark.
      if (query.last_is_prefix && p + 1 == query.phrases.size() && i + 1 == phrase.size()) {
        out += ":*";
      }
    }
    out += ')';
  }
  return out;
}

std::string json_text_array(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (const char c : texts[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      } else {
        out += c;
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

Result<bool, StorageError> search_indexing(sql::Connection& connection) {
  const Value params[] = {kMax};
  auto rows = connection.query(kIndexing, params);
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));
  return !rows->empty() && !rows->front().empty() && sql::as_int(rows->front()[0]).value_or(0) != 0;
}

Result<SearchPage, StorageError> search_history(sql::Connection& connection,
                                                const HistorySearch& search, std::int64_t now_ms) {
  if (exceeds_limits(search)) return fail(StorageError::invalid_search());
  const core::search::SearchQuery query = core::search::parse_query(search.query);
  SearchPage page;
  // Read before the early returns so that an empty page also tells whether indexing is still going
  // on.
  page.indexing = MARVEK_TRY(search_indexing(connection));
  // With neither words nor an author filter there is nothing to search by, even when a channel is
  // given.
  if ((query.phrases.empty() && !query.from) || search.servers.empty()) return page;

  // A limit of 0 counts as 1 and 250 as 100. The queries ask for n + 1 rows, the extra one only
  // showing that more exist.
  const std::int64_t n = search.limit == 0 ? 1 : std::min<std::int64_t>(search.limit, 100);
  const std::int64_t reference =
      search.cursor ? search.cursor->now_ms : std::max<std::int64_t>(now_ms, 0);
  const std::int64_t score_bound = search.cursor ? search.cursor->score : kMax;
  const std::int64_t id_bound = search.cursor ? search.cursor->id : kMax;
  const std::string author = query.from ? like_prefix_pattern(*query.from) : std::string("%");
  const bool postgres = connection.backend() == sql::Backend::Postgres;
  // All server names go into one bound text, so the statement stays the same for any number of
  // servers.
  const Value servers =
      postgres ? postgres_text_array(search.servers) : json_text_array(search.servers);
  const Value channel = search.channel ? Value(*search.channel) : Value(nullptr);

  Result<std::vector<sql::Row>, sql::SqlError> rows = std::vector<sql::Row>{};
  if (!query.phrases.empty()) {
    std::string match;
    if (postgres) {
      // Its words cut as the documents' are; a query left without a term finds nothing, as
      // SQLite's does.
      auto words = search_text::index_query(query);
      if (!words) return fail(StorageError::sql(std::move(words).error()));
      if (words->phrases.empty()) return page;
      match = tsquery_expression(*words);
    } else {
      match = fts_match_expression(query);
    }
    // The order must follow $1 to $8 in both ranked statements.
    const Value params[] = {std::move(match), reference,   servers,  channel,
                            author,           score_bound, id_bound, n + 1};
    rows = connection.query(postgres ? kRankedPostgres : kRankedSqlite, params);
  } else {
    const Value params[] = {servers, channel, author, id_bound, n + 1};
    rows = connection.query(postgres ? kAuthorPostgres : kAuthorSqlite, params);
  }
  if (!rows) return fail(StorageError::sql(std::move(rows).error()));

  std::size_t total = 0;
  std::int64_t last_score = 0;
  for (auto& row : *rows) {
    if (std::ssize(page.hits) >= n) break;
    Hit hit = to_hit(row);
    const std::size_t size = hit_size(hit.message);
    // The first hit is taken whatever its size, so total may pass the budget; what is left then
    // counts as 0, because the unsigned subtraction would wrap. With 90,000 bytes used, 8,304
    // remain and a hit of 9,000 ends the page.
    if (!page.hits.empty() && size > (total >= kPageBudgetBytes ? 0 : kPageBudgetBytes - total)) {
      break;
    }
    total += size;
    last_score = hit.score;
    page.hits.push_back(std::move(hit.message));
  }
  // Rows left over by either limit mean another page. With n = 20, 21 rows give a cursor at the
  // 20th hit, while 20 rows that all fit give none.
  if (!page.hits.empty() && page.hits.size() < rows->size()) {
    page.next = SearchCursor{reference, last_score, page.hits.back().id};
  }
  return page;
}

}  // namespace marvek::storage::history
