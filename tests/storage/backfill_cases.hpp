#pragma once

// The search index backfill checked the same way on both backends: the SQLite unit tests and the
// PostgreSQL peer tests run these cases on databases built at an older schema version.

#include <gtest/gtest.h>

#include "storage/history/backfill.hpp"
#include "storage/schema_checks.hpp"
#include "storage/search_cases.hpp"
#include "storage/search_text/index.hpp"

namespace marvek::storage::testing {

inline std::int64_t indexed_rows(sql::Connection& c) {
  return single_int(c, c.backend() == sql::Backend::Sqlite
                           ? "SELECT COUNT(*) FROM message_fts_docsize"
                           : "SELECT COUNT(*) FROM message_search WHERE document IS NOT NULL");
}

// `n` messages "Ann" / "Word<i> common" at times 1..n, in one statement.
inline void insert_old_messages(sql::Connection& c, int n) {
  const std::string count = std::to_string(n);
  auto done = c.execute(
      c.backend() == sql::Backend::Sqlite
          ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
                ") INSERT INTO messages (server, channel, author, observed_at_ms, body) SELECT "
                "'srv', 'general', 'Ann', i, 'Word' || i || ' common' FROM n"
          : "INSERT INTO messages (server, channel, author, observed_at_ms, body) SELECT 'srv', "
            "'general', 'Ann', i, 'Word' || i || ' common' FROM generate_series(1, " +
                count + ") i");
  ASSERT_TRUE(done) << done.error().debug();
}

// 130 messages without search rows below 1,070 with unindexed ones: phase 1 creates 64, 64 and
// 2 rows newest first, then phase 2 indexes 512, 512 and 176 rows, moving the mark down. The
// markup refresh then looks through the 1,200 rows in windows of 512 (none needs new text), and
// the next step finds nothing.
inline void backfill_walks_down_in_batches(const Backend& b) {
  {
    auto raw = b.connect();
    ASSERT_TRUE(sql::run_migrations(*raw, b.migrations.first(2)));
    insert_old_messages(*raw, 1200);
    ASSERT_TRUE(raw->execute(
        "INSERT INTO message_search (id, server, author, visible) SELECT id, server, 'ann', "
        "lower(body) FROM messages WHERE id > 130"));
  }
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  EXPECT_EQ(single_int(c, "SELECT below FROM search_backfill"), 1201);
  EXPECT_TRUE(history::search_indexing(c).value());

  struct After {
    std::int64_t search_rows, lowest, indexed, mark;
  };
  const After steps[] = {
      {1134, 67, 0, 1201}, {1198, 3, 0, 1201},   {1200, 1, 0, 1201},
      {1200, 1, 512, 689}, {1200, 1, 1024, 177}, {1200, 1, 1200, 1},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    auto step = history::backfill_search_step(c);
    ASSERT_TRUE(step) << step.error().debug();
    EXPECT_TRUE(*step) << i;
    EXPECT_EQ(count(c, "message_search"), steps[i].search_rows) << i;
    EXPECT_EQ(single_int(c, "SELECT MIN(id) FROM message_search"), steps[i].lowest) << i;
    EXPECT_EQ(indexed_rows(c), steps[i].indexed) << i;
    EXPECT_EQ(single_int(c, "SELECT below FROM search_backfill"), steps[i].mark) << i;
    EXPECT_EQ(history::search_indexing(c).value(), i + 1 < std::size(steps)) << i;
  }
  for (const std::int64_t refresh_mark : {689, 177, 1}) {
    EXPECT_TRUE(history::backfill_search_step(c).value()) << refresh_mark;
    EXPECT_EQ(single_int(c, "SELECT below FROM search_refresh"), refresh_mark);
  }
  if (c.backend() == sql::Backend::Postgres) {
    // The documents made below migration 8's mark are made again, window by window.
    for (const std::int64_t reindex_mark : {689, 177, 1}) {
      EXPECT_TRUE(history::backfill_search_step(c).value()) << reindex_mark;
      EXPECT_EQ(single_int(c, "SELECT below FROM search_reindex"), reindex_mark);
    }
  }
  EXPECT_FALSE(history::backfill_search_step(c).value());
  EXPECT_EQ(search_row(c, 1), (SearchRow{"ann", "word1 common"}));
  EXPECT_EQ(hit_ids(run_search(c, search_for("word1 "))), std::vector<std::int64_t>{1});
  EXPECT_EQ(hit_ids(run_search(c, search_for("word1200"))), std::vector<std::int64_t>{1200});
  expect_index_intact(c);
}

// A database of schema version 1 holding the messages (author, body) with ids 1, 2, ... and
// sequence numbers equal to their ids, opened and migrated as the worker does.
inline Result<history::HistoryPool, StorageError> version_one_history(
    const Backend& b, const std::vector<std::pair<std::string, std::string>>& messages) {
  {
    auto raw = b.connect();
    EXPECT_TRUE(sql::run_migrations(*raw, b.migrations.first(1)));
    for (const auto& [author, body] : messages) {
      EXPECT_TRUE(raw->execute(
          "INSERT INTO messages (server, channel, author, observed_at_ms, body) VALUES ('srv', "
          "'general', $1, 5, $2)",
          std::vector<sql::Value>{author, body}));
    }
  }
  auto pool = b.open();
  if (!pool) return pool;
  sql::Connection& c = **pool->acquire();
  EXPECT_EQ(single_int(c, "SELECT below FROM search_backfill"), 1);
  for (std::int64_t id = 1; id <= std::ssize(messages); ++id) {
    EXPECT_TRUE(history::assign_seq(c, id, id).value());
  }
  return pool;
}

inline int backfill_to_the_end(sql::Connection& c) {
  int steps = 0;
  while (history::backfill_search_step(c).value() && steps < 100) ++steps;
  return steps;
}

// A history of schema version 1: its search rows are all created at or above the mark (1), so
// they are indexed as they are created; edits and deletions afterwards keep the index whole, and
// a deleted message is found neither by text nor by author.
inline void backfill_makes_a_version_one_history_searchable(const Backend& b) {
  const std::vector<std::pair<std::string, std::string>> old = {
      {"Ann", "alpha one"},  {"Bob", "beta two"},     {"CARL", "gamma three"},
      {"Dee", "delta four"}, {"Eve", "epsilon five"},
  };
  auto pool = version_one_history(b, old);
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  EXPECT_TRUE(history::search_indexing(c).value());
  EXPECT_EQ(backfill_to_the_end(c), 1);
  EXPECT_FALSE(history::search_indexing(c).value());
  EXPECT_EQ(indexed_rows(c), 5);
  for (std::int64_t id = 1; id <= 5; ++id) {
    const auto& [author, body] = old[static_cast<std::size_t>(id - 1)];
    EXPECT_EQ(hit_ids(run_search(c, search_for(body.substr(0, 4)))), std::vector<std::int64_t>{id});
    EXPECT_EQ(hit_ids(run_search(c, search_for("from:" + author))), std::vector<std::int64_t>{id});
  }
  expect_index_intact(c);

  for (std::int64_t id = 1; id <= 5; ++id) {
    EXPECT_TRUE(
        history::edit_message(c, "srv", "general", id, "Edited " + std::to_string(id), 50).value());
  }
  EXPECT_EQ(hit_ids(run_search(c, search_for("edited 3"))), std::vector<std::int64_t>{3});
  EXPECT_TRUE(run_search(c, search_for("alpha")).hits.empty());
  expect_index_intact(c);
  for (std::int64_t id = 1; id <= 5; ++id) {
    EXPECT_TRUE(history::delete_message(c, "srv", "general", id, 60).value());
  }
  EXPECT_TRUE(run_search(c, search_for("edited")).hits.empty());
  for (const auto& [author, body] : old) {
    EXPECT_TRUE(run_search(c, search_for("from:" + author)).hits.empty()) << author;
  }
  expect_index_intact(c);
}

// A message deleted before it had a search row gets one with an empty author and text.
inline void backfill_gives_an_old_tombstone_no_author(const Backend& b) {
  auto pool = version_one_history(b, {{"Ann", "kept"}, {"Eve", "gone"}});
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  EXPECT_TRUE(history::delete_message(c, "srv", "general", 2, 99).value());
  EXPECT_EQ(backfill_to_the_end(c), 1);
  EXPECT_EQ(search_row(c, 2), (SearchRow{"", ""}));
  EXPECT_TRUE(run_search(c, search_for("from:eve")).hits.empty());
  EXPECT_EQ(hit_ids(run_search(c, search_for("from:ann"))), std::vector<std::int64_t>{1});
  expect_index_intact(c);
}

// A history kept before markup bodies were searched by their plain text: the search rows were
// the lower-cased bodies, indexed at once. After the upgrade the backfill's last phase gives the
// markup rows with a tag or an entity their plain text, 64 a step; Markdown rows and markup rows
// without either keep theirs.
inline void backfill_gives_old_markup_rows_their_plain_text(const Backend& b) {
  {
    auto raw = b.connect();
    ASSERT_TRUE(sql::run_migrations(*raw, b.migrations.first(5)));
    const auto insert = [&](std::string body, std::optional<std::int64_t> seq,
                            std::optional<std::int64_t> format) {
      auto done = raw->execute(
          "INSERT INTO messages (server, channel, author, observed_at_ms, body, seq, format) "
          "VALUES ('srv', 'general', 'Ann', 5, $1, $2, $3)",
          std::vector<sql::Value>{std::move(body), seq ? sql::Value(*seq) : sql::Value(nullptr),
                                  format ? sql::Value(*format) : sql::Value(nullptr)});
      ASSERT_TRUE(done) << done.error().debug();
    };
    insert("<strong>Bold</strong> move", std::nullopt, std::nullopt);  // markup by the old rule
    insert("<em>fine</em> &amp; dandy", 1, ipc::records::kMarkupBody);
    insert("**<b>kept</b>** as typed", 2, ipc::records::kMarkdownBody);
    insert("<b>seq</b> without format", 3, std::nullopt);  // Markdown by the old rule
    insert("plain words", std::nullopt, std::nullopt);
    for (int i = 0; i < 70; ++i) insert("<i>row " + std::to_string(i) + "</i>", std::nullopt, 1);
    ASSERT_TRUE(
        raw->execute("INSERT INTO message_search (id, server, author, visible) SELECT id, "
                     "server, lower(author), lower(body) FROM messages"));
    ASSERT_TRUE(search_text::index_id_range(*raw, 1, 76));
  }
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  EXPECT_EQ(single_int(c, "SELECT below FROM search_refresh"), 76);
  EXPECT_EQ(hit_ids(run_search(c, search_for("strong "))), std::vector<std::int64_t>{1});
  EXPECT_FALSE(history::search_indexing(c).value());
  // PostgreSQL then makes the 75 documents again, in one window.
  EXPECT_EQ(backfill_to_the_end(c), c.backend() == sql::Backend::Sqlite ? 2 : 3);
  EXPECT_EQ(single_int(c, "SELECT below FROM search_refresh"), 1);
  EXPECT_EQ(search_row(c, 1), (SearchRow{"ann", "bold move"}));
  EXPECT_EQ(search_row(c, 2), (SearchRow{"ann", "fine & dandy"}));
  EXPECT_EQ(search_row(c, 3), (SearchRow{"ann", "**<b>kept</b>** as typed"}));
  EXPECT_EQ(search_row(c, 4), (SearchRow{"ann", "<b>seq</b> without format"}));
  EXPECT_EQ(search_row(c, 6), (SearchRow{"ann", "row 0"}));
  EXPECT_EQ(search_row(c, 75), (SearchRow{"ann", "row 69"}));
  for (const char* query : {"strong ", "em ", "amp ", "i "}) {
    EXPECT_TRUE(run_search(c, search_for(query)).hits.empty()) << query;
  }
  EXPECT_EQ(hit_ids(run_search(c, search_for("bold "))), std::vector<std::int64_t>{1});
  EXPECT_EQ(hit_ids(run_search(c, search_for("dandy"))), std::vector<std::int64_t>{2});
  EXPECT_EQ(hit_ids(run_search(c, search_for("\"row 0\""))), std::vector<std::int64_t>{6});
  EXPECT_EQ(hit_ids(run_search(c, search_for("plain"))), std::vector<std::int64_t>{5});
  expect_index_intact(c);
  EXPECT_FALSE(history::backfill_search_step(c).value());
}

// A history kept before PostgreSQL's documents were made of the index's words: there they are its
// parser's, which keeps "github.com", "a@b.org" and "1.5" as one word each. Once the backfill has
// made them again, both backends find the same words, and the messages are as they were.
inline void backfill_remakes_documents_of_older_histories(const Backend& b) {
  const std::vector<std::string> bodies = {"See github.com now", "mail a@b.org", "version 1.5"};
  {
    auto raw = b.connect();
    ASSERT_TRUE(sql::run_migrations(*raw, b.migrations.first(7)));
    for (const auto& body : bodies) {
      ASSERT_TRUE(raw->execute(
          "INSERT INTO messages (server, channel, author, observed_at_ms, body, format) VALUES "
          "('srv', 'general', 'Ann', 5, $1, 0)",
          std::vector<sql::Value>{body}));
    }
    ASSERT_TRUE(
        raw->execute("INSERT INTO message_search (id, server, author, visible) SELECT id, "
                     "server, lower(author), lower(body) FROM messages"));
    ASSERT_TRUE(raw->backend() == sql::Backend::Sqlite
                    ? search_text::index_id_range(*raw, 1, 4)
                    : raw->execute("UPDATE message_search SET document = to_tsvector('simple', "
                                   "visible)")
                          .map([](std::int64_t) {}));
  }
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  const bool postgres = c.backend() == sql::Backend::Postgres;
  if (postgres) {
    EXPECT_EQ(single_int(c, "SELECT below FROM search_reindex"), 4);
    EXPECT_TRUE(run_search(c, search_for("github ")).hits.empty());
  }
  // One step refreshes the markup search texts from the top (none here), and PostgreSQL's
  // reindex takes another.
  EXPECT_EQ(backfill_to_the_end(c), postgres ? 2 : 1);
  if (postgres) {
    EXPECT_EQ(single_int(c, "SELECT below FROM search_reindex"), 1);
  }
  const std::pair<const char*, std::int64_t> found[] = {
      {"github ", 1}, {"com ", 1}, {"\"github com\"", 1}, {"b.org", 2}, {"org ", 2}, {"5 ", 3},
  };
  for (const auto& [query, id] : found) {
    EXPECT_EQ(hit_ids(run_search(c, search_for(query))), std::vector<std::int64_t>{id}) << query;
  }
  for (std::int64_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(stored_row(c, id)->body, bodies[static_cast<std::size_t>(id - 1)]);
  }
  expect_index_intact(c);
}

// A batch of long messages is indexed whole: every row gets its entry.
inline void backfill_indexes_a_batch_of_long_messages(const Backend& b) {
  {
    auto raw = b.connect();
    ASSERT_TRUE(sql::run_migrations(*raw, b.migrations.first(2)));
    for (int i = 1; i <= 9; ++i) {
      ASSERT_TRUE(raw->execute(
          "INSERT INTO messages (server, channel, author, observed_at_ms, body) VALUES ('srv', "
          "'general', 'Ann', 5, $1)",
          std::vector<sql::Value>{"long" + std::to_string(i) + " " + std::string(200'000, 'x')}));
    }
  }
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  backfill_to_the_end(c);
  EXPECT_EQ(indexed_rows(c), 9);
  for (std::int64_t id = 1; id <= 9; ++id) {
    EXPECT_EQ(hit_ids(run_search(c, search_for("long" + std::to_string(id) + " "))),
              std::vector<std::int64_t>{id});
  }
  expect_index_intact(c);
}

// A database without messages has nothing to do.
inline void backfill_of_an_empty_history_ends_at_once(const Backend& b) {
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  EXPECT_FALSE(history::backfill_search_step(c).value());
  EXPECT_FALSE(history::search_indexing(c).value());
}

#define MARVEK_BACKFILL_CASES(X)                     \
  X(backfill_walks_down_in_batches)                  \
  X(backfill_makes_a_version_one_history_searchable) \
  X(backfill_gives_an_old_tombstone_no_author)       \
  X(backfill_gives_old_markup_rows_their_plain_text) \
  X(backfill_remakes_documents_of_older_histories)   \
  X(backfill_indexes_a_batch_of_long_messages)       \
  X(backfill_of_an_empty_history_ends_at_once)

}  // namespace marvek::storage::testing
