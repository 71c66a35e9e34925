#pragma once

// Checks of the history schema and its migrations that hold on both backends: the SQLite unit
// tests and the PostgreSQL peer tests run the same ones.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "storage/history/database.hpp"
#include "storage/history/pages.hpp"
#include "storage/history/schema.hpp"
#include "storage/history/write.hpp"
#include "storage/sql/connection.hpp"

namespace marvek::storage::testing {

struct Backend {
  // A plain connection to the (initially empty) database, with no migrations run.
  std::function<std::unique_ptr<sql::Connection>()> connect;
  // What the worker does: open with the history's settings and migrate.
  std::function<Result<history::HistoryPool, StorageError>()> open;
  std::span<const sql::Migration> migrations;
};

inline std::vector<sql::Row> rows(sql::Connection& c, std::string_view text,
                                  std::vector<sql::Value> params = {}) {
  auto r = c.query(text, params);
  EXPECT_TRUE(r) << text << ": " << r.error().debug();
  return r ? *r : std::vector<sql::Row>{};
}

inline std::int64_t single_int(sql::Connection& c, std::string_view text) {
  const auto r = rows(c, text);
  if (r.size() != 1 || r[0].size() != 1 || !sql::as_int(r[0][0])) {
    ADD_FAILURE() << "not one integer: " << text;
    return -1;
  }
  return *sql::as_int(r[0][0]);
}

inline bool has_table(sql::Connection& c, const std::string& name) {
  const std::string_view text =
      c.backend() == sql::Backend::Sqlite
          ? "SELECT name FROM sqlite_master WHERE type = 'table' AND name = $1"
          : "SELECT table_name::text FROM information_schema.tables "
            "WHERE table_schema = current_schema() AND table_name = $1";
  return rows(c, text, {name}).size() == 1;
}

// (version, checksum, execution_time) of every record, in version order.
inline std::vector<sql::Row> migration_records(sql::Connection& c) {
  return rows(c,
              "SELECT version, checksum, execution_time, description FROM schema_migrations "
              "ORDER BY version");
}

inline void expect_fresh_schema(const Backend& b) {
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  for (const char* table : {"messages", "message_search", "search_backfill", "schema_migrations"}) {
    EXPECT_TRUE(has_table(c, table)) << table;
  }
  if (c.backend() == sql::Backend::Sqlite) {
    EXPECT_TRUE(has_table(c, "message_fts"));
  }
  EXPECT_EQ(single_int(c, "SELECT below FROM search_backfill"), 1);
  EXPECT_EQ(single_int(c, "SELECT COUNT(*) FROM search_backfill"), 1);
  const auto records = migration_records(c);
  ASSERT_EQ(records.size(), b.migrations.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(sql::as_int(records[i][0]), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(std::get<std::string>(records[i][1]), sql::migration_checksum(b.migrations[i].sql));
    EXPECT_EQ(std::get<std::string>(records[i][3]), b.migrations[i].description);
  }
  // The search row holds on to its message.
  ASSERT_TRUE(
      c.execute("INSERT INTO messages (server, channel, author, observed_at_ms, body) "
                "VALUES ('s', 'c', 'a', 1, 'b')"));
  const std::int64_t id = single_int(c, "SELECT MAX(id) FROM messages");
  ASSERT_TRUE(
      c.execute("INSERT INTO message_search (id, server, author, visible) "
                "VALUES ($1, 's', 'a', 'b')",
                std::vector<sql::Value>{id}));
  EXPECT_FALSE(c.execute("DELETE FROM messages WHERE id = $1", std::vector<sql::Value>{id}));
}

// A database at version 2 with some rows gets the later migrations only.
inline void expect_upgrade_from_version_two(const Backend& b) {
  {
    auto raw = b.connect();
    ASSERT_TRUE(raw);
    ASSERT_TRUE(sql::run_migrations(*raw, b.migrations.first(2)));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(
          raw->execute("INSERT INTO messages (server, channel, author, observed_at_ms, "
                       "body) VALUES ('s', 'c', 'a', 1, 'b')"));
    }
    ASSERT_TRUE(raw->execute(
        "INSERT INTO message_search (id, server, author, visible) "
        "SELECT id, server, author, body FROM messages WHERE id < (SELECT MAX(id) FROM messages)"));
  }
  std::vector<sql::Row> before;
  {
    auto raw = b.connect();
    before = migration_records(*raw);
    ASSERT_EQ(before.size(), 2u);
  }
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  const auto after = migration_records(c);
  ASSERT_EQ(after.size(), b.migrations.size());
  EXPECT_EQ(after[0], before[0]);  // not run again
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(single_int(c, "SELECT below FROM search_backfill"),
            single_int(c, "SELECT MAX(id) FROM message_search") + 1);
  EXPECT_EQ(single_int(c,
                       "SELECT COUNT(*) FROM messages WHERE seq IS NULL AND edited_ms IS NULL "
                       "AND deleted_ms IS NULL AND format IS NULL"),
            3);
}

// A database as an older version left it: migrated only to `version`, holding these rows.
inline void keep_old_rows(const Backend& b, std::size_t version,
                          std::initializer_list<const char*> inserts) {
  auto raw = b.connect();
  ASSERT_TRUE(raw);
  ASSERT_TRUE(sql::run_migrations(*raw, b.migrations.first(version)));
  for (const char* insert : inserts) ASSERT_TRUE(raw->execute(insert)) << insert;
}

// A database kept before rows recorded their format opens, migrated; its rows keep reading by
// the older rule (a row without a sequence number is markup), while a new row's format is its own.
inline void expect_upgrade_from_version_four(const Backend& b) {
  ASSERT_NO_FATAL_FAILURE(
      keep_old_rows(b, 4,
                    {"INSERT INTO messages (server, channel, author, observed_at_ms, body) "
                     "VALUES ('s', 'c', 'a', 1, 'kept for <b>later</b>')",
                     "INSERT INTO messages (server, channel, author, observed_at_ms, body, seq) "
                     "VALUES ('s', 'c', 'a', 2, 'kept **for** later', 1)"}));
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  EXPECT_EQ(migration_records(c).size(), b.migrations.size());
  ipc::records::ServerHistoryMessage extension{
      {"s", "c", "a", 3, "sent as <b>markup</b>", ipc::records::kMarkupBody, std::nullopt},
      2,
      {},
      {}};
  ASSERT_TRUE(history::store_server_messages(c, std::span(&extension, 1)));
  const auto page = history::older_page(c, "s", "c", std::nullopt, 10);
  ASSERT_TRUE(page) << page.error().debug();
  ASSERT_EQ(page->messages.size(), 3u);
  const struct {
    std::optional<std::uint8_t> format;
    bool markup;
  } expected[] = {{std::nullopt, true}, {std::nullopt, false}, {ipc::records::kMarkupBody, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(page->messages[i].message.format, expected[i].format) << i;
    EXPECT_EQ(ipc::records::stored_as_markup(page->messages[i]), expected[i].markup) << i;
  }
}

// A database kept before rows said whose they were opens, migrated, with its rows intact: they
// have no own flag (and so read as someone else's, as before), while a new row keeps its own.
inline void expect_upgrade_from_version_six(const Backend& b) {
  ASSERT_NO_FATAL_FAILURE(keep_old_rows(
      b, 6,
      {"INSERT INTO messages (server, channel, author, observed_at_ms, body, format) "
       "VALUES ('s', 'c', 'me', 1, 'sent before', 0)",
       "INSERT INTO messages (server, channel, author, observed_at_ms, body, seq, edited_ms) "
       "VALUES ('s', 'c', 'bo', 2, 'numbered before', 4, 9)"}));
  auto pool = b.open();
  ASSERT_TRUE(pool) << pool.error().debug();
  sql::Connection& c = **pool->acquire();
  EXPECT_EQ(migration_records(c).size(), b.migrations.size());
  ipc::records::HistoryMessage sent{"s", "c", "me", 3, "sent after", std::nullopt, true};
  ASSERT_TRUE(history::append_message(c, sent));
  const auto page = history::older_page(c, "s", "c", std::nullopt, 10);
  ASSERT_TRUE(page) << page.error().debug();
  ASSERT_EQ(page->messages.size(), 3u);
  const struct {
    std::string body;
    std::optional<std::int64_t> seq;
    std::optional<bool> own;
  } expected[] = {
      {"sent before", std::nullopt, std::nullopt},
      {"numbered before", 4, std::nullopt},
      {"sent after", std::nullopt, true},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(page->messages[i].message.body, expected[i].body) << i;
    EXPECT_EQ(page->messages[i].seq, expected[i].seq) << i;
    EXPECT_EQ(page->messages[i].message.own, expected[i].own) << i;
  }
}

// Changes the recorded checksum of migration 2; the open must then fail with Migration.
inline void change_checksum_of_two(const Backend& b) {
  ASSERT_TRUE(b.open());
  auto raw = b.connect();
  ASSERT_TRUE(raw->execute("UPDATE schema_migrations SET checksum = 'changed' WHERE version = 2"));
}

inline void expect_refused_as_modified(const Backend& b) {
  auto pool = b.open();
  ASSERT_FALSE(pool);
  ASSERT_EQ(pool.error().kind(), StorageError::Kind::Migration) << pool.error().debug();
  EXPECT_EQ(pool.error().migrate_error().kind(), sql::MigrateError::Kind::Modified);
  EXPECT_EQ(pool.error().migrate_error().version(), 2);
}

}  // namespace marvek::storage::testing
