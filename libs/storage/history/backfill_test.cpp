// The backfill cases of tests/storage on SQLite files (the PostgreSQL peer tests run the same
// cases).
#include "storage/history/backfill.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/backfill_cases.hpp"
#include "storage/history/sqlite_fixture_test.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::history {
namespace {

class SqliteBackfill : public ::testing::Test {
 protected:
  storage::testing::Backend backend() const { return sqlite_backend(dir_ / "history.sqlite3"); }
  marvek::testing::TempDir dir_;
};

#define MARVEK_SQLITE_CASE(name) \
  TEST_F(SqliteBackfill, name) { storage::testing::name(backend()); }
MARVEK_BACKFILL_CASES(MARVEK_SQLITE_CASE)
#undef MARVEK_SQLITE_CASE

// A history kept before markup bodies were searched by their plain text, as the upgrade finds it:
// `markup` markup rows with a tag (ids 1.., format 1), then `plain` rows without one, each with
// the lower-cased body as its indexed search row. The worker's open sets the refresh mark above
// them all.
std::optional<HistoryPool> history_before_markup_search(const storage::testing::Backend& b,
                                                        int markup, int plain) {
  {
    auto raw = b.connect();
    EXPECT_TRUE(sql::run_migrations(*raw, b.migrations.first(5)));
    if (markup > 0) {
      auto done = raw->execute(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(markup) +
          ") INSERT INTO messages (server, channel, author, observed_at_ms, body, format) SELECT "
          "'srv', 'general', 'Ann', i, '<i>Row ' || i || '</i>', 1 FROM n");
      EXPECT_TRUE(done) << done.error().debug();
    }
    storage::testing::insert_old_messages(*raw, plain);
    EXPECT_TRUE(
        raw->execute("INSERT INTO message_search (id, server, author, visible) SELECT id, "
                     "server, lower(author), lower(body) FROM messages"));
    EXPECT_TRUE(search_text::index_id_range(*raw, 1, markup + plain + 1));
  }
  auto pool = b.open();
  EXPECT_TRUE(pool) << pool.error().debug();
  if (!pool) return std::nullopt;
  return std::move(*pool);
}

// The refresh mark after each step that did some work, up to the step that found none.
std::vector<std::int64_t> refresh_marks(sql::Connection& c) {
  std::vector<std::int64_t> marks;
  for (int i = 0; i < 100; ++i) {
    auto step = backfill_search_step(c);
    EXPECT_TRUE(step) << step.error().debug();
    if (!step || !*step) break;
    marks.push_back(storage::testing::single_int(c, "SELECT below FROM search_refresh"));
  }
  return marks;
}

// Rows that need no new text still move the mark down, window by window, to the bottom, so a
// later start has nothing left to read.
TEST_F(SqliteBackfill, MarkupRefreshOfAPlainHistoryReachesTheBottom) {
  auto pool = history_before_markup_search(backend(), 0, 1000);
  ASSERT_TRUE(pool);
  sql::Connection& c = **pool->acquire();
  EXPECT_EQ(storage::testing::single_int(c, "SELECT below FROM search_refresh"), 1001);
  EXPECT_EQ(refresh_marks(c), (std::vector<std::int64_t>{1001 - kBackfillIndexRows, 1}));
  EXPECT_EQ(storage::testing::search_row(c, 1),
            (storage::testing::SearchRow{"ann", "word1 common"}));
  EXPECT_FALSE(backfill_search_step(c).value());
  storage::testing::expect_index_intact(c);
}

// Qualifying rows far below the mark are reached one window a step, not in one step that reads
// every row above them.
TEST_F(SqliteBackfill, MarkupRefreshReadsOneWindowAStep) {
  auto pool = history_before_markup_search(backend(), 64, 5000);
  ASSERT_TRUE(pool);
  sql::Connection& c = **pool->acquire();
  ASSERT_TRUE(backfill_search_step(c).value());
  EXPECT_GE(storage::testing::single_int(c, "SELECT below FROM search_refresh"),
            5065 - kBackfillIndexRows);
  EXPECT_EQ(storage::testing::search_row(c, 1),
            (storage::testing::SearchRow{"ann", "<i>row 1</i>"}));

  const auto marks = refresh_marks(c);
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks.back(), 1);
  for (std::size_t i = 1; i < marks.size(); ++i) {
    EXPECT_GT(marks[i - 1], marks[i]) << i;
    EXPECT_LE(marks[i - 1] - marks[i], kBackfillIndexRows) << i;
  }
  for (const std::int64_t id : {1, 64}) {
    EXPECT_EQ(storage::testing::search_row(c, id),
              (storage::testing::SearchRow{"ann", "row " + std::to_string(id)}));
  }
  EXPECT_EQ(storage::testing::hit_ids(
                storage::testing::run_search(c, storage::testing::search_for("\"row 7\""))),
            std::vector<std::int64_t>{7});
  EXPECT_TRUE(storage::testing::run_search(c, storage::testing::search_for("i ")).hits.empty());
  storage::testing::expect_index_intact(c);
}

// Markup rows searched by a text that kept named and numeric references are found by what they
// show once the refresh has run over them again.
TEST_F(SqliteBackfill, MarkupRowsKeptWithUndecodedReferencesAreFoundByTheirText) {
  {
    auto raw = backend().connect();
    ASSERT_TRUE(sql::run_migrations(*raw, backend().migrations.first(7)));
    ASSERT_TRUE(raw->execute(
        "INSERT INTO messages (server, channel, author, observed_at_ms, body, format) VALUES "
        "('srv', 'general', 'Ann', 1, '&eacute;t&eacute; &#233;cole', 1)"));
    ASSERT_TRUE(raw->execute(
        "INSERT INTO message_search (id, server, author, visible) VALUES (1, 'srv', 'ann', "
        "'&eacute;t&eacute; &#233;cole')"));
    ASSERT_TRUE(search_text::index_id_range(*raw, 1, 2));
    // The refresh of the earlier upgrade had already reached the bottom.
    ASSERT_TRUE(raw->execute("UPDATE search_refresh SET below = 1"));
  }
  auto pool = backend().open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  const auto marks = refresh_marks(c);
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks.back(), 1);
  EXPECT_EQ(storage::testing::search_row(c, 1),
            (storage::testing::SearchRow{"ann", "\u00e9t\u00e9 \u00e9cole"}));
  for (const char* query : {"\u00e9t\u00e9", "\u00e9cole"}) {
    EXPECT_EQ(storage::testing::hit_ids(
                  storage::testing::run_search(c, storage::testing::search_for(query))),
              std::vector<std::int64_t>{1})
        << query;
  }
  storage::testing::expect_index_intact(c);
}

}  // namespace
}  // namespace marvek::storage::history
