// The history database on a real PostgreSQL server: the same schema and migration checks as the
// SQLite unit tests, and the worker's check mode reaching it through a URL file.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <thread>

#include "backfill_cases.hpp"
#include "history_cases.hpp"
#include "schema_checks.hpp"
#include "search_cases.hpp"
#include "storage/sql/postgres.hpp"
#include "support/postgres_server.hpp"
#include "support/temp_dir.hpp"
#include "worker_runs.hpp"

namespace marvek::storage::testing {
namespace {

using marvek::testing::TempDir;

// One server process serves the whole suite, while each test gets a database of its own, so rows
// and tables left by one test cannot change the result of another.
class PostgresHistory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    // The raw static pointer takes over ownership here, and TearDownTestSuite is what ends it.
    // When the start fails, the local error text is copied to the heap because SetUp prints it
    // later, in each test.
    server_ = test::PostgresServer::start(error).release();
    if (server_ == nullptr) error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete server_;
    // PostgresOperations inherits these static functions, and GoogleTest runs them again for that
    // suite, so the pointer must not be left dangling between the two.
    server_ = nullptr;
  }
  void SetUp() override {
    // A server that did not start fails the test instead of skipping it, and the test body does
    // not run. error_ is read only on that failure, when it has been set.
    ASSERT_NE(server_, nullptr) << *error_;
    // The counter lasts as long as the process, so the databases are history_1, history_2 and so
    // on, without a repeat even across the two fixtures.
    static std::atomic<int> counter = 0;
    const std::string name = "history_" + std::to_string(++counter);
    std::string error;
    ASSERT_TRUE(server_->create_database(name, error)) << error;
    url_ = server_->url(name);
  }
  // Bundles what the shared checks need: a raw connection, an opening through the history layer,
  // and the list of migrations. The lambdas hold their own copy of the URL, so they do not depend
  // on the fixture object.
  Backend backend() const {
    const std::string url = url_;
    return {
        [url] {
          return std::unique_ptr<sql::Connection>(sql::PostgresConnection::connect(url).value());
        },
        [url] { return history::open_postgres(url); },
        history::postgres_migrations(),
    };
  }
  static test::PostgresServer* server_;
  static std::string* error_;
  std::string url_;
};
test::PostgresServer* PostgresHistory::server_ = nullptr;
std::string* PostgresHistory::error_ = nullptr;

TEST_F(PostgresHistory, AFreshDatabaseHoldsTheWholeSchema) { expect_fresh_schema(backend()); }

TEST_F(PostgresHistory, AVersionTwoDatabaseGetsOnlyTheLaterMigrations) {
  expect_upgrade_from_version_two(backend());
}

TEST_F(PostgresHistory, ADatabaseWithoutFormatsOpensAndItsRowsKeepTheSequenceRule) {
  expect_upgrade_from_version_four(backend());
}

TEST_F(PostgresHistory, ADatabaseWithoutOwnFlagsOpensWithItsRowsReadAsBefore) {
  expect_upgrade_from_version_six(backend());
}

TEST_F(PostgresHistory, AChangedChecksumIsRefusedAndNothingChanges) {
  const Backend b = backend();
  change_checksum_of_two(b);
  auto raw = b.connect();
  // Read after the checksum was changed, so the altered record is part of what must stay as it is:
  // a refusal that quietly restored it would fail the comparison below.
  const auto records = migration_records(*raw);
  // ORDER BY makes the two lists comparable as a whole, since the server promises no row order
  // without it.
  const auto tables = rows(*raw,
                           "SELECT table_name::text FROM information_schema.tables WHERE "
                           "table_schema = current_schema() ORDER BY 1");
  expect_refused_as_modified(b);
  EXPECT_EQ(migration_records(*raw), records);
  EXPECT_EQ(rows(*raw,
                 "SELECT table_name::text FROM information_schema.tables WHERE "
                 "table_schema = current_schema() ORDER BY 1"),
            tables);
}

TEST_F(PostgresHistory, TheWorkersCheckModeMigratesThroughAUrlFile) {
  TempDir dir;
  // The spaces before the URL and the newline after it are deliberate: the worker has to accept a
  // file with such padding. The temporary stream closes at the end of this statement, so the file
  // is complete before the worker starts.
  std::ofstream(dir / "url") << "  " << url_ << "\n";
  const Outcome o =
      run_worker(plain({"--check-database", "--database-url-file", (dir / "url").string()}));
  EXPECT_EQ(o.status, 0) << text(o.err);
  EXPECT_TRUE(o.err.empty());
  auto c = sql::PostgresConnection::connect(url_).value();
  // The table holds one row for each applied migration, so an equal count means that none was left
  // out.
  EXPECT_EQ(single_int(*c, "SELECT COUNT(*) FROM schema_migrations"),
            std::ssize(history::postgres_migrations()));

  // A database that does not exist: the error names no URL.
  const std::string missing = server_->url("no_such_history") + "?application_name=hunter2";
  std::ofstream(dir / "url", std::ios::trunc) << missing;
  const Outcome bad =
      run_worker(plain({"--check-database", "--database-url-file", (dir / "url").string()}));
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(text(bad.err).starts_with("Error: Sql(")) << text(bad.err);
  EXPECT_EQ(text(bad.err).find(missing), std::string::npos);
  // The marker sits in a query parameter, so this also catches a message that quotes only a part
  // of the URL, which the search for the whole text would miss.
  EXPECT_EQ(text(bad.err).find("hunter2"), std::string::npos);
}

// The server's full text of an error adds its severity and a DETAIL line that repeats the key:
// the report is one line with the primary message alone.
TEST_F(PostgresHistory, AnErrorIsTheServersPrimaryMessageOnOneLine) {
  auto c = sql::PostgresConnection::connect(url_);
  ASSERT_TRUE(c) << c.error().debug();
  ASSERT_TRUE((*c)->execute_script("CREATE TABLE accounts (name TEXT UNIQUE)"));
  // The value itself carries the marker. PostgreSQL's DETAIL line for a duplicate quotes the key,
  // so a leaked detail would show up in the search for hunter2 below.
  const std::array<sql::Value, 1> name{std::string("hunter2-account")};
  ASSERT_TRUE((*c)->execute("INSERT INTO accounts VALUES ($1)", name));
  auto duplicate = (*c)->execute("INSERT INTO accounts VALUES ($1)", name);
  ASSERT_FALSE(duplicate);
  const std::string message = duplicate.error().message();
  EXPECT_TRUE(
      message.starts_with("error returned from database: duplicate key value violates "
                          "unique constraint"))
      << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  // 23505 is the SQLSTATE for a unique violation. It is kept apart from the message, so callers
  // can tell the case without parsing text.
  EXPECT_EQ(duplicate.error().sqlstate(), "23505");
}

// The server ends the connection's backend while it is idle, as a restart does: the check before
// its next use sees that and connects again, so the next request is not the one that fails.
TEST_F(PostgresHistory, ABackendTheServerEndedIsReplacedBeforeItsNextUse) {
  auto c = sql::PostgresConnection::connect(url_).value();
  const auto pid = c->query("SELECT pg_backend_pid()", {});
  ASSERT_TRUE(pid) << pid.error().debug();
  const std::int64_t backend = std::get<std::int64_t>(pid->at(0).at(0));
  auto other = sql::PostgresConnection::connect(url_).value();
  // The id was read as a 64-bit integer, while pg_terminate_backend takes an integer, hence the
  // cast in the SQL.
  const std::array<sql::Value, 1> target{backend};
  ASSERT_TRUE(other->query("SELECT pg_terminate_backend($1::integer)", target));
  // pg_terminate_backend only sends the signal and may return before the backend is gone. Without
  // this wait, check() could still find the old backend alive and the test would prove nothing
  // about reconnecting. The loop asks every 20 ms and gives up after 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left =
        other->query("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::integer", target);
    ASSERT_TRUE(left);
    if (std::get<std::int64_t>(left->at(0).at(0)) == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(c->check());
  const auto again = c->query("SELECT 1", {});
  EXPECT_TRUE(again) << again.error().debug();
}

// The operations of the SQLite unit tests, on PostgreSQL.
class PostgresOperations : public PostgresHistory {
 protected:
  void SetUp() override {
    PostgresHistory::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this line
    // the code would go on with an empty URL.
    if (HasFatalFailure()) return;
    auto opened = history::open_postgres(url_);
    ASSERT_TRUE(opened) << opened.error().debug();
    pool_.emplace(std::move(*opened));
    // The pointer is borrowed from the pool, which therefore has to stay in place for the whole
    // test.
    connection_ = pool_->acquire().value();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a failed SetUp, when the pointer is still null.
    // Otherwise the index is checked after each case, whatever the case itself looked at.
    if (connection_ != nullptr) expect_index_intact(*connection_);
  }
  std::optional<history::HistoryPool> pool_;
  sql::Connection* connection_ = nullptr;
};

// Each name in a case list serves twice: as the name of the test and as the shared function that
// it calls. These cases take an open connection; the backfill cases below take a whole Backend, so
// they run on the base fixture, where no history has been opened yet.
#define MARVEK_POSTGRES_CASE(name) \
  TEST_F(PostgresOperations, name) { name(*connection_); }
MARVEK_HISTORY_CASES(MARVEK_POSTGRES_CASE)
MARVEK_SEARCH_CASES(MARVEK_POSTGRES_CASE)
#undef MARVEK_POSTGRES_CASE

#define MARVEK_POSTGRES_BACKFILL_CASE(name) \
  TEST_F(PostgresHistory, name) { name(backend()); }
MARVEK_BACKFILL_CASES(MARVEK_POSTGRES_BACKFILL_CASE)
#undef MARVEK_POSTGRES_BACKFILL_CASE

}  // namespace
}  // namespace marvek::storage::testing
