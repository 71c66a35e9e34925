/*
 * Checks opening and upgrading the SQLite history file, and the choice between a path and a URL
 * file. The schema and upgrade cases hand a backend on a temporary file to shared checks, while
 * the rest call select_and_open and look at the rows, the file's bytes or the error. Each test has
 * its own temporary directory, so no database carries over from one to another.
 */
#include "storage/history/database.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "storage/history/sqlite_fixture_test.hpp"
#include "storage/schema_checks.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::history {
namespace {

using marvek::testing::TempDir;

// Reads at most 1 GiB; value() gives the test no way to go on with a failed read.
Bytes file_bytes(const std::filesystem::path& path) {
  return files::read_limited(path, std::size_t{1} << 30).value();
}

TEST(HistoryDatabase, AFreshFileHoldsTheWholeSchema) {
  TempDir dir;
  storage::testing::expect_fresh_schema(sqlite_backend(dir / "history.sqlite3"));
  // The desktop's file runs in WAL mode.
  sql::SqliteOptions options;
  options.path = dir / "history.sqlite3";
  auto c = sql::SqliteConnection::open(options).value();
  EXPECT_EQ(std::get<std::string>(c->query("PRAGMA journal_mode").value().at(0).at(0)), "wal");
}

TEST(HistoryDatabase, AVersionTwoFileGetsOnlyTheLaterMigrations) {
  TempDir dir;
  storage::testing::expect_upgrade_from_version_two(sqlite_backend(dir / "history.sqlite3"));
}

TEST(HistoryDatabase, AFileWithoutFormatsOpensAndItsRowsKeepTheSequenceRule) {
  TempDir dir;
  storage::testing::expect_upgrade_from_version_four(sqlite_backend(dir / "history.sqlite3"));
}

TEST(HistoryDatabase, AFileWithoutOwnFlagsOpensWithItsRowsReadAsBefore) {
  TempDir dir;
  storage::testing::expect_upgrade_from_version_six(sqlite_backend(dir / "history.sqlite3"));
}

// Comparing whole files shows more than the returned error does: a refused open must not leave
// even a partial migration behind.
TEST(HistoryDatabase, AChangedChecksumIsRefusedAndTheFileLeftAlone) {
  TempDir dir;
  const auto backend = sqlite_backend(dir / "history.sqlite3");
  storage::testing::change_checksum_of_two(backend);
  // Taken after the checksum was changed, so that the change itself does not count as a
  // difference.
  const Bytes before = file_bytes(dir / "history.sqlite3");
  storage::testing::expect_refused_as_modified(backend);
  EXPECT_EQ(file_bytes(dir / "history.sqlite3"), before);
  // Opening an up-to-date file changes nothing either.
  TempDir other;
  const auto fine = sqlite_backend(other / "h.sqlite3");
  ASSERT_TRUE(fine.open());
  // The first open creates and migrates the file, so only the second is expected to leave the
  // bytes alone.
  const Bytes settled = file_bytes(other / "h.sqlite3");
  ASSERT_TRUE(fine.open());
  EXPECT_EQ(file_bytes(other / "h.sqlite3"), settled);
}

// Removes the row with the highest id, the one case where SQLite without AUTOINCREMENT would hand
// the same id out again. With ids 1 and 2 and row 2 deleted, the next insert must not get 2.
TEST(HistoryDatabase, RowIdsOfRemovedRowsAreNotHandedOutAgain) {
  TempDir dir;
  auto pool = select_and_open(dir / "h.sqlite3", std::nullopt);
  ASSERT_TRUE(pool);
  sql::Connection& c = **pool->acquire();
  const auto insert = [&] {
    return c.query(
        "INSERT INTO messages (server, channel, author, observed_at_ms, body) "
        "VALUES ('s', 'c', 'a', 1, 'b') RETURNING id");
  };
  // This row stays, so the table is not empty after the delete.
  ASSERT_TRUE(insert());
  const auto second = insert();
  ASSERT_TRUE(second);
  const std::int64_t last = *sql::as_int(second->at(0).at(0));
  ASSERT_TRUE(c.execute("DELETE FROM messages WHERE id = $1", std::vector<sql::Value>{last}));
  const auto third = insert();
  ASSERT_TRUE(third);
  EXPECT_GT(*sql::as_int(third->at(0).at(0)), last);
}

// Binary mode keeps line ends and the invalid byte used below exactly as given.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs each text through a real file, so reading, trimming, classifying and opening are tested
// together. Refused texts must also stay out of the error's message and debug form.
TEST(HistoryDatabase, UrlFiles) {
  TempDir dir;
  const std::string db = (dir / "from-url.sqlite3").string();
  struct Case {
    std::string text;
    std::optional<StorageError::Kind> refused;  // nullopt: opens
  };
  // The refused texts mostly miss a prefix by letter case or by the slashes. The last one has a
  // valid prefix but a query parameter that the SQLite URL parser rejects, hence Sql and not
  // UnsupportedDatabase.
  const Case cases[] = {
      {"  sqlite://" + db + "\n", std::nullopt},
      {"\t sqlite:" + db + "?mode=rwc \n", std::nullopt},
      {"postgres:marvek@db.example/h", StorageError::Kind::UnsupportedDatabase},
      {"postgresql:db", StorageError::Kind::UnsupportedDatabase},
      {"SQLITE://" + db, StorageError::Kind::UnsupportedDatabase},
      {"Postgres://x@db.example/h", StorageError::Kind::UnsupportedDatabase},
      {"", StorageError::Kind::UnsupportedDatabase},
      {"sql:h.db", StorageError::Kind::UnsupportedDatabase},
      {"sqlite://" + db + "?password=hunter2", StorageError::Kind::Sql},
  };
  for (const Case& c : cases) {
    // Without this, a file left by an earlier case would satisfy the exists check.
    std::filesystem::remove(db);
    write_text(dir / "url", c.text);
    auto pool = select_and_open(std::nullopt, dir / "url");
    if (!c.refused) {
      EXPECT_TRUE(pool) << c.text << ": " << pool.error().debug();
      EXPECT_TRUE(std::filesystem::exists(db)) << c.text;
      continue;
    }
    ASSERT_FALSE(pool) << c.text;
    ASSERT_EQ(pool.error().kind(), OpenError::Kind::Storage) << c.text;
    EXPECT_EQ(pool.error().storage_error().kind(), *c.refused) << pool.error().debug();
    // An empty string is found at position 0 of any text, so the check would fail for the empty
    // case.
    if (!c.text.empty()) {
      EXPECT_EQ(pool.error().debug().find(c.text), std::string::npos) << pool.error().debug();
      EXPECT_EQ(pool.error().message().find(c.text), std::string::npos);
    }
    // The search for the whole text would miss an error that quotes only the password part.
    EXPECT_EQ(pool.error().debug().find("hunter2"), std::string::npos);
  }
  EXPECT_EQ(StorageError::unsupported_database().message(),
            "expected a sqlite:, postgres:, or postgresql: database URL");

  // The byte 0xff never occurs in UTF-8. The prefix is fine, so the Io kind shows that the
  // encoding is checked before the URL is classified.
  write_text(dir / "url", std::string("sqlite://") + db + "\xff");
  auto broken = select_and_open(std::nullopt, dir / "url");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), OpenError::Kind::Io);
  EXPECT_EQ(broken.error().io_error().kind(), IoErrorKind::InvalidData);

  auto missing = select_and_open(std::nullopt, dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_error().kind(), IoErrorKind::NotFound);

  auto neither = select_and_open(std::nullopt, std::nullopt);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().debug(), "\"select exactly one database configuration\"");
  // Giving both is refused before either is opened, so the path "a" need not exist.
  EXPECT_FALSE(select_and_open(dir / "a", dir / "url"));
}

}  // namespace
}  // namespace marvek::storage::history
