#pragma once

// The history operations checked the same way on both backends: the SQLite unit tests and the
// PostgreSQL peer tests run these cases on a freshly migrated database. After every case the
// full-text index must agree with the search rows, and its tokens must be exactly the expected
// ones.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/history/pages.hpp"
#include "storage/history/search.hpp"
#include "storage/history/write.hpp"
#include "storage/schema_checks.hpp"
#include "storage/search_text/words.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::testing {

using ipc::records::HistoryMessage;
using ipc::records::ServerHistoryMessage;

inline const std::string kMark = "\xEF\xBF\xBC";

inline HistoryMessage message(std::string author, std::int64_t time, std::string body,
                              std::string channel = "general") {
  return HistoryMessage{"srv",           std::move(channel), std::move(author), time,
                        std::move(body), std::nullopt,       std::nullopt};
}

inline ServerHistoryMessage server_message(std::int64_t seq, std::string body,
                                           std::optional<std::int64_t> edited = std::nullopt,
                                           std::optional<std::int64_t> deleted = std::nullopt,
                                           std::string author = "Ann", std::int64_t time = 1000) {
  return ServerHistoryMessage{message(std::move(author), time, std::move(body)), seq, edited,
                              deleted};
}

// The index is whole: SQLite's own check against the content table; on PostgreSQL every row at
// or above the mark has the document of its text's index words and no row below it has one.
inline void expect_index_intact(sql::Connection& c) {
  if (c.backend() == sql::Backend::Sqlite) {
    // Rows below the backfill mark are not in the index yet, so the index is then compared with
    // its content table only through the tokens.
    const bool pending =
        single_int(c, "SELECT COUNT(*) FROM message_search, search_backfill WHERE id < below") > 0;
    auto checked = c.execute(pending ? "INSERT INTO message_fts (message_fts, rank) VALUES "
                                       "('integrity-check', 0)"
                                     : "INSERT INTO message_fts (message_fts, rank) VALUES "
                                       "('integrity-check', 1)");
    EXPECT_TRUE(checked) << checked.error().debug();
    return;
  }
  EXPECT_EQ(single_int(c,
                       "SELECT COUNT(*) FROM message_search, search_backfill WHERE id < below "
                       "AND document IS NOT NULL"),
            0);
  for (const auto& row : rows(c,
                              "SELECT id, visible, document::text FROM message_search, "
                              "search_backfill WHERE id >= below")) {
    const auto words = search_text::document_words(std::get<std::string>(row[1]));
    ASSERT_TRUE(words);
    const auto* document = std::get_if<std::string>(&row[2]);
    ASSERT_NE(document, nullptr) << *sql::as_int(row[0]);
    EXPECT_EQ(*document, std::get<std::string>(
                             rows(c, "SELECT to_tsvector('simple', $1)::text", {*words})[0][0]))
        << *sql::as_int(row[0]);
  }
}

// Every token in the index, as "id:token".
inline std::multiset<std::string> index_tokens(sql::Connection& c) {
  std::multiset<std::string> out;
  if (c.backend() == sql::Backend::Sqlite) {
    (void)c.execute_script(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.fts_tokens USING "
        "fts5vocab(main, message_fts, 'instance')");
    for (const auto& r : rows(c, "SELECT doc, term FROM temp.fts_tokens")) {
      out.insert(std::to_string(*sql::as_int(r[0])) + ":" + std::get<std::string>(r[1]));
    }
    return out;
  }
  for (const auto& r : rows(c,
                            "SELECT id, (unnest(document)).lexeme FROM message_search WHERE "
                            "document IS NOT NULL")) {
    out.insert(std::to_string(*sql::as_int(r[0])) + ":" + std::get<std::string>(r[1]));
  }
  return out;
}

// The expected tokens: for each id, its words (repeated words once per occurrence on SQLite,
// once on PostgreSQL, whose document holds each lexeme once).
inline std::multiset<std::string> tokens(sql::Connection& c,
                                         std::map<std::int64_t, std::vector<std::string>> words) {
  std::multiset<std::string> out;
  for (const auto& [id, list] : words) {
    std::set<std::string> seen;
    for (const auto& w : list) {
      if (c.backend() == sql::Backend::Postgres && !seen.insert(w).second) continue;
      out.insert(std::to_string(id) + ":" + w);
    }
  }
  return out;
}

struct SearchRow {
  std::string author, visible;
  friend bool operator==(const SearchRow&, const SearchRow&) = default;
};
inline std::optional<SearchRow> search_row(sql::Connection& c, std::int64_t id) {
  const auto r = rows(c, "SELECT author, visible FROM message_search WHERE id = $1", {id});
  if (r.empty()) return std::nullopt;
  return SearchRow{std::get<std::string>(r[0][0]), std::get<std::string>(r[0][1])};
}

struct StoredRow {
  std::string author, body;
  std::int64_t time;
  std::optional<std::int64_t> seq, edited, deleted;
  friend bool operator==(const StoredRow&, const StoredRow&) = default;
};
inline std::optional<StoredRow> stored_row(sql::Connection& c, std::int64_t id) {
  const auto r = rows(c,
                      "SELECT author, body, observed_at_ms, seq, edited_ms, deleted_ms FROM "
                      "messages WHERE id = $1",
                      {id});
  if (r.empty()) return std::nullopt;
  return StoredRow{std::get<std::string>(r[0][0]), std::get<std::string>(r[0][1]),
                   *sql::as_int(r[0][2]),          sql::as_int(r[0][3]),
                   sql::as_int(r[0][4]),           sql::as_int(r[0][5])};
}

inline std::int64_t count(sql::Connection& c, std::string_view table) {
  return single_int(c, "SELECT COUNT(*) FROM " + std::string(table));
}

// A trigger that fails any insert of a message by the author "boom".
inline void install_failing_trigger(sql::Connection& c) {
  const std::string_view script =
      c.backend() == sql::Backend::Sqlite
          ? "CREATE TEMP TRIGGER boom BEFORE INSERT ON messages WHEN NEW.author = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"
          : "CREATE FUNCTION boom() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.author = "
            "'boom' THEN RAISE EXCEPTION 'injected failure'; END IF; RETURN NEW; END $$; "
            "CREATE TRIGGER boom BEFORE INSERT ON messages FOR EACH ROW EXECUTE FUNCTION boom()";
  auto done = c.execute_script(script);
  ASSERT_TRUE(done) << done.error().debug();
}

// ---- The cases ----

inline void append_stores_lowered_search_values(sql::Connection& c) {
  using history::append_message;
  const std::int64_t a =
      append_message(c, message("ÉMILE", 10, "Hello ΟΔΟΣ" + kMark + "AAAA" + kMark + "World"))
          .value();
  const std::int64_t b = append_message(c, message("bob", 20, "hello hello")).value();
  // The same message again is a second row.
  const std::int64_t again = append_message(c, message("bob", 20, "hello hello")).value();
  EXPECT_GT(b, a);
  EXPECT_GT(again, b);
  EXPECT_EQ(search_row(c, a), (SearchRow{"émile", "hello \u03BF\u03B4\u03BF\u03C2\nworld"}));
  EXPECT_EQ(stored_row(c, a)->body, "Hello ΟΔΟΣ" + kMark + "AAAA" + kMark + "World");
  const std::string html = "see <img src=\"data:image/png;base64,QUJDRA==\"> this";
  const std::int64_t d = append_message(c, message("x", 30, html)).value();
  // The index's tokenizer folds the final sigma once more, on both backends.
  EXPECT_EQ(index_tokens(c), tokens(c, {{a, {"hello", "\u03BF\u03B4\u03BF\u03C3", "world"}},
                                        {b, {"hello", "hello"}},
                                        {again, {"hello", "hello"}},
                                        {d, {"see", "this"}}}));

  // Limits, exactly at and one past.
  EXPECT_TRUE(append_message(c, message(std::string(512, 'a'), 1, "")));
  const HistoryMessage over[] = {
      message(std::string(513, 'a'), 1, ""),
      message("a", 1, std::string(history::kMaxBodyBytes + 1, 'b')),
      HistoryMessage{std::string(513, 's'), "c", "a", 1, "", std::nullopt, std::nullopt},
      HistoryMessage{"s", std::string(513, 'c'), "a", 1, "", std::nullopt, std::nullopt},
  };
  const std::int64_t before = count(c, "messages");
  for (const auto& m : over) {
    auto refused = append_message(c, m);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "history message exceeds the storage limits");
  }
  EXPECT_EQ(count(c, "messages"), before);
  EXPECT_TRUE(append_message(c, message("a", 1, std::string(history::kMaxBodyBytes, 'b'))));
}

inline void store_server_merges_copies(sql::Connection& c) {
  using history::store_server_messages;
  const auto store = [&](std::vector<ServerHistoryMessage> batch) {
    return store_server_messages(c, batch).value();
  };
  // seq 1: newer edit wins, older and absent edits change nothing, equal edit overwrites.
  const std::int64_t one = store({server_message(1, "first text", 100)})[0];
  EXPECT_EQ(store({server_message(1, "older", 50, std::nullopt, "Zed", 5)}),
            std::vector<std::int64_t>{one});
  EXPECT_EQ(store({server_message(1, "unedited")})[0], one);
  EXPECT_EQ(stored_row(c, one)->body, "first text");
  store({server_message(1, "Equal Time", 100, std::nullopt, "Ann2", 1500)});
  EXPECT_EQ(stored_row(c, one), (StoredRow{"Ann2", "Equal Time", 1500, 1, 100, std::nullopt}));
  store({server_message(1, "Newer Words", 200)});
  EXPECT_EQ(search_row(c, one), (SearchRow{"ann", "newer words"}));

  // seq 2: deleted on first sight is a tombstone; a later live copy keeps it a tombstone and
  // only takes the author, time and later edit time; a second deletion keeps the first time.
  const std::int64_t two = store({server_message(2, "gone", 10, 500, "Bea")})[0];
  EXPECT_EQ(stored_row(c, two), (StoredRow{"Bea", "", 1000, 2, 10, 500}));
  EXPECT_EQ(search_row(c, two), (SearchRow{"", ""}));
  store({server_message(2, "back again", 20, std::nullopt, "Cy", 2000)});
  EXPECT_EQ(stored_row(c, two), (StoredRow{"Cy", "", 2000, 2, 20, 500}));
  store({server_message(2, "x", 5, 900, "Di", 3000)});
  EXPECT_EQ(stored_row(c, two), (StoredRow{"Di", "", 3000, 2, 20, 500}));

  // seq 3: live, then deleted by a copy.
  const std::int64_t three = store({server_message(3, "soon deleted")})[0];
  store({server_message(3, "soon deleted", std::nullopt, 700)});
  EXPECT_EQ(stored_row(c, three), (StoredRow{"Ann", "", 1000, 3, std::nullopt, 700}));

  // The same seq twice in one batch: the second is merged into the row the first inserted.
  const auto twice = store({server_message(4, "Draft"), server_message(4, "Final Word", 300)});
  EXPECT_EQ(twice[0], twice[1]);
  EXPECT_EQ(stored_row(c, twice[0])->body, "Final Word");
  // A different channel is a different message.
  ServerHistoryMessage elsewhere = server_message(4, "other room");
  elsewhere.message.channel = "random";
  EXPECT_NE(store({elsewhere})[0], twice[0]);

  EXPECT_EQ(count(c, "messages"), 5);
  EXPECT_EQ(index_tokens(c), tokens(c, {{one, {"newer", "words"}},
                                        {twice[0], {"final", "word"}},
                                        {twice[0] + 1, {"other", "room"}}}));
}

inline void store_server_limits(sql::Connection& c) {
  using history::store_server_messages;
  std::vector<ServerHistoryMessage> batch;
  for (int i = 0; i < 129; ++i) batch.push_back(server_message(i, "m" + std::to_string(i)));
  auto refused = store_server_messages(c, batch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "history message exceeds the storage limits");
  EXPECT_EQ(count(c, "messages"), 0);
  batch.pop_back();
  EXPECT_EQ(store_server_messages(c, batch).value().size(), 128u);
  EXPECT_EQ(count(c, "messages"), 128);

  EXPECT_EQ(store_server_messages(c, {}).value(), std::vector<std::int64_t>{});
  const std::vector<ServerHistoryMessage> gap = {
      server_message(500, "before"),
      server_message(501, "refused", std::nullopt, std::nullopt, std::string(513, 'a')),
      server_message(502, "after")};
  const auto ids = store_server_messages(c, gap).value();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_GT(ids[0], 0);
  EXPECT_EQ(ids[1], 0);
  EXPECT_GT(ids[2], ids[0]);
  EXPECT_EQ(stored_row(c, ids[2])->body, "after");
  EXPECT_EQ(count(c, "messages"), 130);
}

inline void failed_batch_rolls_back(sql::Connection& c) {
  install_failing_trigger(c);
  const std::int64_t kept = history::append_message(c, message("a", 1, "kept words")).value();
  const std::vector<ServerHistoryMessage> batch = {
      server_message(1, "first"), server_message(2, "second"),
      server_message(3, "third", std::nullopt, std::nullopt, "boom")};
  auto failed = history::store_server_messages(c, batch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StorageError::Kind::Sql);
  EXPECT_NE(failed.error().message().find("injected failure"), std::string::npos);
  EXPECT_EQ(count(c, "messages"), 1);
  EXPECT_EQ(count(c, "message_search"), 1);
  EXPECT_EQ(index_tokens(c), tokens(c, {{kept, {"kept", "words"}}}));
  // The connection serves the next request.
  EXPECT_TRUE(history::append_message(c, message("a", 2, "next")));
}

inline void sequence_edit_delete_applied(sql::Connection& c) {
  using namespace history;
  const std::int64_t local = append_message(c, message("Ann", 1, "local copy")).value();
  const std::int64_t s7 =
      store_server_messages(c, std::vector{server_message(7, "Seven", 100)}).value()[0];
  const struct {
    const char* what;
    Result<bool, StorageError> got;
    bool expected;
  } table[] = {
      {"assign to a missing id", assign_seq(c, 9999, 1), true},
      {"edit of a local row", edit_message(c, "srv", "general", 0, "x", 1), false},
      {"edit older than stored", edit_message(c, "srv", "general", 7, "Older", 99), false},
      {"edit equal to stored", edit_message(c, "srv", "general", 7, "Same Time", 100), true},
      {"edit newer", edit_message(c, "srv", "general", 7, "Edited Text", 150), true},
      {"edit of an unknown seq", edit_message(c, "srv", "general", 8, "x", 1), false},
      {"assign a fresh seq", assign_seq(c, local, 5), true},
      {"assign the same seq again", assign_seq(c, local, 5), true},
      {"delete unknown", delete_message(c, "srv", "general", 42, 1), false},
      {"delete", delete_message(c, "srv", "general", 7, 800), true},
      {"delete again", delete_message(c, "srv", "general", 7, 900), true},
      {"edit of a tombstone", edit_message(c, "srv", "general", 7, "revived", 1000), false},
  };
  for (const auto& row : table) {
    ASSERT_TRUE(row.got) << row.what << ": " << row.got.error().debug();
    EXPECT_EQ(*row.got, row.expected) << row.what;
  }
  EXPECT_EQ(stored_row(c, local),
            (StoredRow{"Ann", "local copy", 1, 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored_row(c, s7), (StoredRow{"Ann", "", 1000, 7, 150, 800}));
  EXPECT_EQ(search_row(c, s7), (SearchRow{"", ""}));
  EXPECT_EQ(index_tokens(c), tokens(c, {{local, {"local", "copy"}}}));

  const std::string over(513, 's');
  for (auto refused : {edit_message(c, over, "general", 5, "x", 1),
                       edit_message(c, "srv", "general", 5, std::string(kMaxBodyBytes + 1, 'b'), 1),
                       delete_message(c, "srv", over, 5, 1)}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "history message exceeds the storage limits");
  }
  EXPECT_TRUE(edit_message(c, "srv", "general", 5, std::string(kMaxBodyBytes, 'b'), 1).value());
}

inline void assign_seq_removes_the_duplicate(sql::Connection& c) {
  using namespace history;
  const std::int64_t server_copy =
      store_server_messages(c, std::vector{server_message(3, "Shared words")}).value()[0];
  const std::int64_t other = append_message(c, message("Bo", 2, "other row")).value();
  const std::int64_t newest = append_message(c, message("Ann", 3, "Shared words")).value();
  EXPECT_TRUE(assign_seq(c, newest, 3).value());
  EXPECT_EQ(stored_row(c, newest), std::nullopt);
  EXPECT_EQ(search_row(c, newest), std::nullopt);
  EXPECT_EQ(stored_row(c, server_copy)->body, "Shared words");
  EXPECT_EQ(search_row(c, server_copy), (SearchRow{"ann", "shared words"}));
  EXPECT_EQ(index_tokens(c),
            tokens(c, {{server_copy, {"shared", "words"}}, {other, {"other", "row"}}}));
  expect_index_intact(c);

  // The removed newest id is never handed out again, and its words stay unfindable.
  const std::int64_t next =
      store_server_messages(c, std::vector{server_message(9, "Fresh words")}).value()[0];
  EXPECT_GT(next, newest);
  EXPECT_TRUE(delete_message(c, "srv", "general", 9, 50).value());
  EXPECT_EQ(index_tokens(c),
            tokens(c, {{server_copy, {"shared", "words"}}, {other, {"other", "row"}}}));
}

// Rows stored before the search rows existed, and rows below the backfill mark.
inline void rows_without_search_rows_or_below_the_mark(sql::Connection& c) {
  using namespace history;
  // A message with no search row at all, as migrations leave old rows.
  ASSERT_TRUE(
      c.execute("INSERT INTO messages (server, channel, author, observed_at_ms, body, "
                "seq) VALUES ('srv', 'general', 'Old', 1, 'old text', 1)"));
  const std::int64_t old = single_int(c, "SELECT MAX(id) FROM messages");
  EXPECT_TRUE(edit_message(c, "srv", "general", 1, "new text", 5).value());
  EXPECT_EQ(search_row(c, old), std::nullopt);
  EXPECT_EQ(store_server_messages(c, std::vector{server_message(1, "merged", 6)}).value()[0], old);
  EXPECT_EQ(search_row(c, old), std::nullopt);
  const std::int64_t dup = append_message(c, message("x", 2, "dup")).value();
  const sql::Value old_id[] = {old};
  ASSERT_TRUE(c.execute("UPDATE messages SET seq = 2 WHERE id = $1", old_id));
  EXPECT_TRUE(assign_seq(c, old, 2).value());  // no other row has 2: it is its own
  EXPECT_TRUE(assign_seq(c, dup, 2).value());  // dup goes
  EXPECT_EQ(stored_row(c, dup), std::nullopt);

  // A search row below the mark: not in the index, so a change touches only the row.
  const std::int64_t live =
      store_server_messages(c, std::vector{server_message(3, "indexed words")}).value()[0];
  const sql::Value live_id[] = {live}, mark[] = {live + 1};
  ASSERT_TRUE(c.execute(c.backend() == sql::Backend::Sqlite
                            ? "INSERT INTO message_fts (message_fts, rowid, visible) VALUES "
                              "('delete', $1, 'indexed words')"
                            : "UPDATE message_search SET document = NULL WHERE id = $1",
                        live_id));
  ASSERT_TRUE(c.execute("UPDATE search_backfill SET below = $1", mark));
  EXPECT_TRUE(edit_message(c, "srv", "general", 3, "changed words", 10).value());
  EXPECT_EQ(search_row(c, live), (SearchRow{"ann", "changed words"}));
  EXPECT_EQ(index_tokens(c), tokens(c, {}));
  EXPECT_TRUE(delete_message(c, "srv", "general", 3, 11).value());
  EXPECT_EQ(index_tokens(c), tokens(c, {}));
}

// A row's format is that of the body it holds: an edit's text is Markdown, and a server copy of
// no known format leaves the row without one. Pages and search hits carry it.
inline void formats_follow_their_bodies(sql::Connection& c) {
  using namespace history;
  using ipc::records::kMarkdownBody;
  using ipc::records::kMarkupBody;
  const auto format_of = [&](std::int64_t id) {
    const auto r = rows(c, "SELECT format FROM messages WHERE id = $1", {id});
    return r.empty() ? std::optional<std::int64_t>(-1) : sql::as_int(r[0][0]);
  };
  HistoryMessage plain = message("Ann", 1, "plain <b>markup</b>");
  plain.format = kMarkupBody;
  const std::int64_t local = append_message(c, plain).value();
  ServerHistoryMessage sent = server_message(7, "sent <b>markup</b>");
  sent.message.format = kMarkupBody;
  ServerHistoryMessage markdown = server_message(8, "**markup** in Markdown");
  markdown.message.format = kMarkdownBody;
  const auto ids =
      store_server_messages(c, std::vector{sent, markdown, server_message(9, "markup copy")})
          .value();
  EXPECT_EQ(format_of(local), kMarkupBody);
  EXPECT_EQ(format_of(ids[0]), kMarkupBody);
  EXPECT_EQ(format_of(ids[1]), kMarkdownBody);
  EXPECT_EQ(format_of(ids[2]), std::nullopt);

  const auto page = older_page(c, "srv", "general", std::nullopt, 10).value();
  std::map<std::int64_t, std::optional<std::uint8_t>> paged, hits;
  for (const auto& m : page.messages) paged[m.id] = m.message.format;
  ipc::records::HistorySearch search;
  search.servers = {"srv"};
  search.query = "markup";
  search.limit = 10;
  const auto found = search_history(c, search, 1'000'000);
  ASSERT_TRUE(found) << found.error().debug();
  for (const auto& h : found->hits) hits[h.id] = h.message.format;
  const std::map<std::int64_t, std::optional<std::uint8_t>> expected = {
      {local, kMarkupBody}, {ids[0], kMarkupBody}, {ids[1], kMarkdownBody}, {ids[2], std::nullopt}};
  EXPECT_EQ(paged, expected);
  EXPECT_EQ(hits, expected);

  // The edit's Markdown, then a server copy of no known format, each replaces the body's format.
  ASSERT_TRUE(edit_message(c, "srv", "general", 7, "now **Markdown**", 5).value());
  EXPECT_EQ(format_of(ids[0]), kMarkdownBody);
  ASSERT_TRUE(store_server_messages(c, std::vector{server_message(7, "page text", 50)}));
  EXPECT_EQ(format_of(ids[0]), std::nullopt);
}

// Whose a message is stays with its row: a later copy that does not say (a server's) keeps what
// the row knows, as do an edit and a deletion, and an own row that goes for the copy already
// numbered hands its flag on. Pages carry it; a row kept without one has none.
inline void own_flags_stay_with_their_rows(sql::Connection& c) {
  using namespace history;
  const auto flagged = [](HistoryMessage m, bool own) {
    m.own = own;
    return m;
  };
  const auto own_copy = [](ServerHistoryMessage item) {
    item.message.own = true;
    return item;
  };
  const auto store = [&](ServerHistoryMessage item) {
    return store_server_messages(c, std::vector{item}).value()[0];
  };
  const std::int64_t sent = append_message(c, flagged(message("Me", 1, "sent"), true)).value();
  const std::int64_t theirs = append_message(c, flagged(message("Bo", 2, "theirs"), false)).value();

  // Numbered live, then copies without the flag: newer text, an edit, a deletion.
  const std::int64_t numbered = store(own_copy(server_message(7, "numbered")));
  EXPECT_EQ(store(server_message(7, "page text", 50)), numbered);
  ASSERT_TRUE(edit_message(c, "srv", "general", 7, "edited", 60).value());
  EXPECT_EQ(store(server_message(7, "", 60, 70)), numbered);

  // A page stored the server's copy first: the own row numbered later goes, its flag does not.
  const std::int64_t paged_first = store(server_message(8, "acknowledged"));
  const std::int64_t acknowledged =
      append_message(c, flagged(message("Me", 3, "acknowledged"), true)).value();
  ASSERT_TRUE(assign_seq(c, acknowledged, 8).value());

  // A page brought a later edit first; the live own copy is older, yet says whose it is.
  const std::int64_t edited_first = store(server_message(9, "edited first", 100));
  EXPECT_EQ(store(own_copy(server_message(9, "live"))), edited_first);
  EXPECT_EQ(stored_row(c, edited_first)->body, "edited first");

  const std::int64_t unknown = store(server_message(10, "a server's copy"));

  const auto page = older_page(c, "srv", "general", std::nullopt, 20).value();
  std::map<std::int64_t, std::optional<bool>> paged;
  for (const auto& m : page.messages) paged[m.id] = m.message.own;
  const std::map<std::int64_t, std::optional<bool>> expected = {
      {sent, true},        {theirs, false},      {numbered, true},
      {paged_first, true}, {edited_first, true}, {unknown, std::nullopt}};
  EXPECT_EQ(paged, expected);
}

// A markup body is indexed by the text a reader sees, on every write path: its tags and entity
// names are no tokens. Markdown bodies, and bodies without a format that carry a sequence number,
// keep their text as written.
inline void markup_rows_are_indexed_by_their_plain_text(sql::Connection& c) {
  using namespace history;
  using ipc::records::kMarkdownBody;
  using ipc::records::kMarkupBody;
  HistoryMessage typed = message("Ann", 1, "<strong>Bold</strong> fish &amp; chips<br>next");
  typed.format = kMarkupBody;
  const std::int64_t local = append_message(c, typed).value();
  const std::int64_t old_rule = append_message(c, message("Ann", 2, "&lt;3 <i>tuna</i>")).value();
  ServerHistoryMessage sent = server_message(7, "<em>salmon</em> &quot;raw&quot;");
  sent.message.format = kMarkupBody;
  const std::int64_t stored = store_server_messages(c, std::vector{sent}).value()[0];
  EXPECT_EQ(search_row(c, local), (SearchRow{"ann", "bold fish & chips\nnext"}));
  EXPECT_EQ(search_row(c, old_rule), (SearchRow{"ann", "<3 tuna"}));
  EXPECT_EQ(index_tokens(c), tokens(c, {{local, {"bold", "fish", "chips", "next"}},
                                        {old_rule, {"3", "tuna"}},
                                        {stored, {"salmon", "raw"}}}));
  ipc::records::HistorySearch search;
  search.servers = {"srv"};
  search.limit = 10;
  for (const char* query : {"strong ", "em ", "quot ", "lt ", "br ", "amp "}) {
    search.query = query;
    const auto found = search_history(c, search, 1'000'000);
    ASSERT_TRUE(found) << found.error().debug();
    EXPECT_TRUE(found->hits.empty()) << query;
  }

  ServerHistoryMessage markdown = server_message(8, "<b>Trout</b> &amp; more");
  markdown.message.format = kMarkdownBody;
  const auto ids =
      store_server_messages(c, std::vector{markdown, server_message(9, "<b>Cod</b>")}).value();
  EXPECT_EQ(search_row(c, ids[0]), (SearchRow{"ann", "<b>trout</b> &amp; more"}));
  EXPECT_EQ(search_row(c, ids[1]), (SearchRow{"ann", "<b>cod</b>"}));
  // A server's later copy keeps its markup's plain text; an edit's text is Markdown.
  ServerHistoryMessage copy = server_message(7, "<u>Carp</u> &amp; eel", 5);
  copy.message.format = kMarkupBody;
  ASSERT_TRUE(store_server_messages(c, std::vector{copy}));
  EXPECT_EQ(search_row(c, stored), (SearchRow{"ann", "carp & eel"}));
  ASSERT_TRUE(edit_message(c, "srv", "general", 7, "pike &amp; perch", 6).value());
  EXPECT_EQ(search_row(c, stored), (SearchRow{"ann", "pike &amp; perch"}));
  expect_index_intact(c);
}

// ---- Pages ----

inline std::vector<std::int64_t> ids_of(const history::HistoryPage& page) {
  std::vector<std::int64_t> out;
  for (const auto& m : page.messages) out.push_back(m.id);
  return out;
}

// Counts the statements that reach the database.
class CountingConnection final : public sql::Connection {
 public:
  explicit CountingConnection(sql::Connection& inner) : inner_(inner) {}
  sql::Backend backend() const noexcept override { return inner_.backend(); }
  Result<void, sql::SqlError> execute_script(std::string_view text) override {
    ++statements;
    return inner_.execute_script(text);
  }
  Result<std::vector<sql::Row>, sql::SqlError> query(std::string_view text,
                                                     std::span<const sql::Value> p) override {
    ++statements;
    return inner_.query(text, p);
  }
  Result<std::int64_t, sql::SqlError> execute(std::string_view text,
                                              std::span<const sql::Value> p) override {
    ++statements;
    return inner_.execute(text, p);
  }
  int statements = 0;

 private:
  sql::Connection& inner_;
};

inline void pages_follow_the_timeline(sql::Connection& c) {
  using namespace history;
  // Ten rows at five times, inserted out of time order; one row elsewhere.
  std::vector<std::int64_t> by_time;  // ids in timeline order
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> order;
  for (int i = 0; i < 10; ++i) {
    const std::int64_t time = (9 - i) / 2 * 100;
    const std::int64_t id = append_message(c, message("a", time, "m" + std::to_string(i))).value();
    order[{time, id}] = id;
  }
  const std::int64_t foreign = append_message(c, message("a", 50, "x", "random")).value();
  for (const auto& [key, id] : order) by_time.push_back(id);

  // Paging back with `older` walks every row once.
  std::vector<std::int64_t> walked;
  std::optional<std::int64_t> anchor;
  for (int guard = 0; guard < 10; ++guard) {
    const auto page = older_page(c, "srv", "general", anchor, 3).value();
    auto ids = ids_of(page);
    walked.insert(walked.begin(), ids.begin(), ids.end());
    EXPECT_FALSE(page.newer);
    if (!page.older) break;
    EXPECT_EQ(*page.older, ids.front());
    anchor = page.older;
  }
  EXPECT_EQ(walked, by_time);
  // And forward with `newer`.
  walked.clear();
  std::int64_t after = 0;
  for (int guard = 0; guard < 10; ++guard) {
    const auto page = newer_page(c, "srv", "general", after, 4).value();
    auto ids = ids_of(page);
    walked.insert(walked.end(), ids.begin(), ids.end());
    EXPECT_FALSE(page.older);
    if (!page.newer) break;
    after = *page.newer;
  }
  EXPECT_EQ(walked, by_time);

  // L rows exactly, then L + 1.
  auto all = older_page(c, "srv", "general", std::nullopt, 10).value();
  EXPECT_EQ(ids_of(all), by_time);
  EXPECT_FALSE(all.older);
  auto nine = older_page(c, "srv", "general", std::nullopt, 9).value();
  EXPECT_EQ(ids_of(nine), std::vector(by_time.begin() + 1, by_time.end()));
  EXPECT_EQ(nine.older, by_time[1]);
  EXPECT_EQ(older_page(c, "srv", "general", std::nullopt, 0).value().messages.size(), 1u);
  EXPECT_EQ(older_page(c, "srv", "general", std::nullopt, 1000).value().messages.size(), 10u);

  // Anchors of another conversation or of no row: the conversation's row with the greatest
  // smaller id gives the time.
  // The foreign row came last, so the newest general row by id (time 0) places the key: the
  // rows at time 0 with a smaller id.
  const auto from_foreign = older_page(c, "srv", "general", foreign, 100).value();
  EXPECT_EQ(ids_of(from_foreign), std::vector(by_time.begin(), by_time.begin() + 2));
  EXPECT_FALSE(from_foreign.older);
  const auto none = older_page(c, "srv", "general", std::int64_t{0}, 5).value();
  EXPECT_TRUE(none.messages.empty());
  EXPECT_FALSE(none.older);
  EXPECT_EQ(ids_of(newer_page(c, "srv", "general", -5, 2).value()),
            std::vector(by_time.begin(), by_time.begin() + 2));

  // Around: limit 1 gives the anchor and the next newer row.
  const auto around = page_around(c, "srv", "general", by_time[4], 1).value();
  EXPECT_EQ(ids_of(around), std::vector(by_time.begin() + 4, by_time.begin() + 6));
  EXPECT_EQ(around.older, by_time[4]);
  EXPECT_EQ(around.newer, by_time[5]);
  const auto wide = page_around(c, "srv", "general", by_time[4], 6).value();
  EXPECT_EQ(ids_of(wide), std::vector(by_time.begin() + 2, by_time.begin() + 8));
  const auto newest = page_around(c, "srv", "general", by_time[9], 6).value();
  EXPECT_EQ(ids_of(newest), std::vector(by_time.begin() + 7, by_time.end()));
  EXPECT_EQ(newest.older, by_time[7]);
  EXPECT_FALSE(newest.newer);
  const auto unknown = page_around(c, "srv", "general", 0, 4).value();
  EXPECT_EQ(ids_of(unknown), std::vector(by_time.begin(), by_time.begin() + 2));
  EXPECT_FALSE(unknown.older);
  EXPECT_EQ(unknown.newer, by_time[1]);

  // Recent: oldest first, plain messages; 0 reads nothing.
  const auto recent = recent_messages(c, "srv", "general", 2).value();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[1].body, stored_row(c, by_time[9])->body);
  CountingConnection counting(c);
  EXPECT_TRUE(recent_messages(counting, "srv", "general", 0).value().empty());
  EXPECT_EQ(counting.statements, 0);
  EXPECT_TRUE(recent_messages(counting, "srv", "general", 1));
  EXPECT_EQ(counting.statements, 1);
}

inline void pages_keep_to_the_text_budget(sql::Connection& c) {
  using namespace history;
  const std::int64_t small_old = append_message(c, message("a", 1, "small")).value();
  const std::int64_t huge = append_message(c, message("a", 2, std::string(100'000, 'h'))).value();
  const std::int64_t small_new = append_message(c, message("a", 3, "tiny")).value();
  // The newest page holds the small row, then the huge one would not fit.
  auto page = older_page(c, "srv", "general", std::nullopt, 10).value();
  EXPECT_EQ(ids_of(page), std::vector<std::int64_t>{small_new});
  EXPECT_EQ(page.older, small_new);
  // A page that starts with the huge row answers it alone.
  page = older_page(c, "srv", "general", small_new, 10).value();
  EXPECT_EQ(ids_of(page), std::vector<std::int64_t>{huge});
  EXPECT_EQ(page.older, huge);
  page = newer_page(c, "srv", "general", small_old, 10).value();
  EXPECT_EQ(ids_of(page), std::vector<std::int64_t>{huge});
  EXPECT_EQ(page.newer, huge);
  const auto around = page_around(c, "srv", "general", huge, 10).value();
  EXPECT_EQ(ids_of(around), std::vector<std::int64_t>{huge});
  EXPECT_EQ(around.older, huge);
  EXPECT_EQ(around.newer, huge);
  // Exactly the budget fits: 3 + 7 + 1 + body bytes of "srv", "general", "a".
  const std::int64_t exact =
      append_message(c, message("a", 4, std::string(kPageBudgetBytes - 11 - 15, 'e'))).value();
  page = older_page(c, "srv", "general", std::nullopt, 2).value();
  EXPECT_EQ(ids_of(page), (std::vector<std::int64_t>{small_new, exact}));

  // A tombstone pages with an empty body and its deletion time.
  const std::int64_t gone =
      store_server_messages(c, std::vector{server_message(1, "", std::nullopt, 77, "a", 5)})
          .value()[0];
  page = older_page(c, "srv", "general", std::nullopt, 1).value();
  ASSERT_EQ(ids_of(page), std::vector<std::int64_t>{gone});
  EXPECT_EQ(page.messages[0].message.body, "");
  EXPECT_EQ(page.messages[0].deleted_ms, 77);
  EXPECT_EQ(page.messages[0].seq, 1);
}

// Every case, for the backends' test files to list.
#define MARVEK_HISTORY_CASES(X)                  \
  X(append_stores_lowered_search_values)         \
  X(store_server_merges_copies)                  \
  X(store_server_limits)                         \
  X(failed_batch_rolls_back)                     \
  X(sequence_edit_delete_applied)                \
  X(assign_seq_removes_the_duplicate)            \
  X(rows_without_search_rows_or_below_the_mark)  \
  X(formats_follow_their_bodies)                 \
  X(own_flags_stay_with_their_rows)              \
  X(markup_rows_are_indexed_by_their_plain_text) \
  X(pages_follow_the_timeline)                   \
  X(pages_keep_to_the_text_budget)

}  // namespace marvek::storage::testing
