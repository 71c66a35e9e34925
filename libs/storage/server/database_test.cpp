/*
 * Tests opening and migrating the server store on real SQLite files in a temporary directory. Most
 * cases open the store once to create the schema, then look at the file or alter it through a
 * second, plain connection, and open the store again to see whether it is accepted. The tests rely
 * on temporaries and inner blocks to close one connection before the next step. They also cover
 * the channel cascades and sharing a file with the history schema.
 */
#include "storage/server/database.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "storage/history/database.hpp"
#include "storage/history/schema.hpp"
#include "storage/server/migrations.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::server {
namespace {

using marvek::testing::TempDir;

std::unique_ptr<sql::SqliteConnection> raw(const std::filesystem::path& db) {
  sql::SqliteOptions options;
  options.path = db;
  return sql::SqliteConnection::open(options).value();
}

// Binary mode keeps the bytes as they are on disk, without newline translation.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ServerDatabase, AFreshFileGetsTheSixMigrationsOnce) {
  TempDir dir;
  const auto db = dir / "state.db";
  {
    auto opened = open_server_database({db, std::nullopt});
    ASSERT_TRUE(opened) << opened.error().debug();
    auto lease = opened->acquire().value();
    // foreign_keys and secure_delete belong to a connection, not to the file, so they are read on
    // a leased connection; one from raw() would not show what the store sets.
    EXPECT_EQ(lease->query("PRAGMA foreign_keys").value().at(0).at(0), sql::Value(std::int64_t{1}));
    EXPECT_EQ(lease->query("PRAGMA secure_delete").value().at(0).at(0),
              sql::Value(std::int64_t{1}));
    EXPECT_EQ(lease->query("PRAGMA journal_mode").value().at(0).at(0), sql::Value("wal"));
  }
  auto c = raw(db);
  const auto rows = c->query(
                         "SELECT version, description, success, length(checksum), "
                         "execution_time >= 0 FROM _marvekd_migrations ORDER BY version")
                        .value();
  const char* descriptions[] = {"server state",      "history",           "key transparency",
                                "channel listeners", "history retention", "address privacy"};
  // Stops the test on a wrong count, since the loop below indexes six rows.
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // Versions start at 1: index 0 is version 1, "server state", and index 5 is version 6,
    // "address privacy".
    EXPECT_EQ(rows[i][0], sql::Value(static_cast<std::int64_t>(i + 1)));
    EXPECT_EQ(rows[i][1], sql::Value(descriptions[i]));
    EXPECT_EQ(rows[i][2], sql::Value(std::int64_t{1}));
    EXPECT_EQ(rows[i][3], sql::Value(std::int64_t{48}));
    EXPECT_EQ(rows[i][4], sql::Value(std::int64_t{1}));
  }
  c.reset();
  const std::string before = file_bytes(db);
  // Opening a migrated file again must succeed and leave six rows, so no migration is recorded
  // twice.
  ASSERT_TRUE(open_server_database({db, std::nullopt}));
  EXPECT_EQ(raw(db)->query("SELECT COUNT(*) FROM _marvekd_migrations").value().at(0).at(0),
            sql::Value(std::int64_t{6}));
}

TEST(ServerDatabase, DeletingAChannelCascades) {
  TempDir dir;
  const auto db = dir / "state.db";
  auto opened = open_server_database({db, std::nullopt}).value();
  auto c = opened.acquire().value();
  // Channel 2 hangs under 1, which hangs under 0, and the rule, group, member, link and listener
  // all belong to 2. Deleting 1 must therefore cascade twice: to 2, then to its rows. The script
  // runs on the store's own connection, where foreign keys are enforced.
  ASSERT_TRUE(c->execute_script(
      "INSERT INTO channels (id, parent, name, conversation_id) VALUES (0, NULL, 'root', 'a'), "
      "(1, 0, 'sub', 'b'), (2, 1, 'subsub', 'c');"
      "INSERT INTO channel_acls VALUES (2, 0, 1, 1, NULL, 'all', 1, 0);"
      "INSERT INTO channel_groups VALUES (2, 'g', 1, 1);"
      "INSERT INTO channel_group_members VALUES (2, 'g', 5, 1);"
      "INSERT INTO channel_links VALUES (0, 2);"
      "INSERT INTO users (id, name, name_key, last_channel) VALUES (5, 'u', 'u', 2);"
      "INSERT INTO channel_listeners (user_id, channel) VALUES (5, 2);"
      "DELETE FROM channels WHERE id = 1;"));
  // The link (0, 2) goes although channel 0 stays: losing either end is enough.
  for (const char* table : {"channel_acls", "channel_groups", "channel_group_members",
                            "channel_links", "channel_listeners"}) {
    EXPECT_EQ(c->query(std::string("SELECT COUNT(*) FROM ") + table).value().at(0).at(0),
              sql::Value(std::int64_t{0}))
        << table;
  }
  EXPECT_EQ(c->query("SELECT COUNT(*) FROM channels").value().at(0).at(0),
            sql::Value(std::int64_t{1}));
  // The user outlives the channel and last_channel still says 2, so a reader must expect it to
  // name a channel that no longer exists.
  EXPECT_EQ(c->query("SELECT last_channel FROM users").value().at(0).at(0),
            sql::Value(std::int64_t{2}));
}

// Each case damages its own file, so one refusal can't cause the next.
TEST(ServerDatabase, Refusals) {
  TempDir dir;
  {
    // A version this program does not know: refused, the file left byte for byte.
    const auto db = dir / "newer.db";
    ASSERT_TRUE(open_server_database({db, std::nullopt}));
    // Version 7 is one past the six known ones, as if a newer program had migrated the file.
    ASSERT_TRUE(
        raw(db)->execute("INSERT INTO _marvekd_migrations (version, description, "
                         "success, checksum, execution_time) VALUES (7, 'x', TRUE, "
                         "X'00', 1)"));
    // The raw connection was a temporary and is closed by now. Closing the last connection folds
    // SQLite's write-ahead log into the main file, so these bytes include the added row.
    const std::string before = file_bytes(db);
    auto opened = open_server_database({db, std::nullopt});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "migration 7 was previously applied but is missing in the resolved migrations");
    EXPECT_EQ(file_bytes(db), before);
  }
  {
    const auto db = dir / "modified.db";
    ASSERT_TRUE(open_server_database({db, std::nullopt}));
    // One zero byte can't equal the stored checksum, which is 48 long, so version 2 counts as
    // changed although its tables are untouched.
    ASSERT_TRUE(
        raw(db)->execute("UPDATE _marvekd_migrations SET checksum = X'00' "
                         "WHERE version = 2"));
    auto opened = open_server_database({db, std::nullopt});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "migration 2 was previously applied but has been modified");
  }
  {
    const auto db = dir / "partial.db";
    ASSERT_TRUE(open_server_database({db, std::nullopt}));
    // Marks versions 4, 5 and 6 as failed; the error must name the first of them, 4.
    ASSERT_TRUE(
        raw(db)->execute("UPDATE _marvekd_migrations SET success = FALSE "
                         "WHERE version >= 4"));
    auto opened = open_server_database({db, std::nullopt});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "migration 4 is partially applied; repair the database and remove its row from "
              "_marvekd_migrations");
  }
}

TEST(ServerDatabase, TheHistorySchemaBesideItNeitherBlocksNorCounts) {
  TempDir dir;
  const auto db = dir / "shared.db";
  // History, server, then history again: each side opens a file that already holds the other's
  // tables, and each keeps its versions in a table of its own.
  ASSERT_TRUE(history::select_and_open(db, std::nullopt));
  ASSERT_TRUE(open_server_database({db, std::nullopt}));
  ASSERT_TRUE(history::select_and_open(db, std::nullopt));
  auto c = raw(db);
  EXPECT_EQ(c->query("SELECT COUNT(*) FROM _marvekd_migrations").value().at(0).at(0),
            sql::Value(std::int64_t{6}));
  // Compared with the length of the migration list, so a new history migration needs no change
  // here.
  EXPECT_EQ(c->query("SELECT COUNT(*) FROM schema_migrations").value().at(0).at(0),
            sql::Value(std::ssize(history::sqlite_migrations())));
}

TEST(ServerDatabase, SqliteUrlsCreateTheFile) {
  TempDir dir;
  const auto db = dir / "by-url.db";
  // In a SQLite URL, mode=rw means opening without creating, yet the file must appear:
  // select_engine() turns creation on after parsing.
  auto opened = open_server_database({std::nullopt, "sqlite://" + db.string() + "?mode=rw"});
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_TRUE(std::filesystem::exists(db));
  // An unknown parameter fails while the URL is parsed, before a pool exists, and is reported as
  // an SQL error, not as an unsupported database.
  auto bad = open_server_database({std::nullopt, "sqlite:x?colour=blue"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().storage_error().kind(), StorageError::Kind::Sql);
}

}  // namespace
}  // namespace marvek::storage::server
