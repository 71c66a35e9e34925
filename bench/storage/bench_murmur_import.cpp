// The Murmur import of a users table against the same capped, paged select with the rows
// discarded: what decoding, checking, encoding and batching the records add to SQLite's own work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "base/fd.hpp"
#include "storage/murmur/context.hpp"
#include "storage/murmur/run.hpp"
#include "storage/sql/sqlite.hpp"

namespace {

using namespace marvek;
using namespace marvek::storage;

// Gives servers its single row and leaves the other tables empty. database() then fills users
// alone, so the time of an import grows with the number of users.
constexpr std::string_view kTables = R"(
CREATE TABLE servers (server_id INTEGER PRIMARY KEY);
CREATE TABLE meta (keystring TEXT PRIMARY KEY, value TEXT);
CREATE TABLE config (server_id INTEGER, key TEXT, value TEXT);
CREATE TABLE channels (server_id INTEGER, channel_id INTEGER, parent_id INTEGER, name TEXT,
                       inheritacl INTEGER);
CREATE TABLE channel_info (server_id INTEGER, channel_id INTEGER, key INTEGER, value TEXT);
CREATE TABLE users (server_id INTEGER, user_id INTEGER, name TEXT, pw TEXT, salt TEXT,
                    kdfiterations INTEGER, lastchannel INTEGER, texture BLOB, last_active DATE);
CREATE TABLE user_info (server_id INTEGER, user_id INTEGER, key INTEGER, value TEXT);
CREATE TABLE groups (group_id INTEGER PRIMARY KEY, server_id INTEGER, name TEXT,
                     channel_id INTEGER, inherit INTEGER, inheritable INTEGER);
CREATE TABLE group_members (group_id INTEGER, server_id INTEGER, user_id INTEGER, addit INTEGER);
CREATE TABLE acl (server_id INTEGER, channel_id INTEGER, priority INTEGER, user_id INTEGER,
                  group_name TEXT, apply_here INTEGER, apply_sub INTEGER, grantpriv INTEGER,
                  revokepriv INTEGER);
CREATE TABLE channel_links (server_id INTEGER, channel_id INTEGER, link_id INTEGER);
CREATE TABLE bans (server_id INTEGER, base BLOB, mask INTEGER, name TEXT, hash TEXT,
                   reason TEXT, start DATE, duration INTEGER);
INSERT INTO servers VALUES (1);
)";

// One database per user count, made once and removed at exit.
const std::filesystem::path& database(std::int64_t users) {
  // Maps a user count to its file. std::map keeps references to its elements valid when others are
  // added, so a returned path stays usable after a further size is made.
  static std::map<std::int64_t, std::filesystem::path> made;
  auto& path = made[users];
  // operator[] has just inserted an empty path for a new count, and that marks a database still to
  // be made.
  if (path.empty()) {
    // The process id keeps benchmark programs running at the same time from sharing a file.
    path = std::filesystem::temp_directory_path() /
           fmt::format("bench-murmur-{}-{}.sqlite", ::getpid(), users);
    sql::SqliteOptions options;
    options.path = path;
    options.create_if_missing = true;
    // The connection closes at the end of this block, before a benchmark opens the finished file.
    // User ids run from 1 to users; password, salt and texture are random but of fixed length: 40
    // and 32 hex digits and 64 bytes.
    auto c = sql::SqliteConnection::open(options).value();
    (void)c->execute_script(std::string(kTables));
    (void)c->execute_script(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO users SELECT 1, i, 'user' || i, hex(randomblob(20)), hex(randomblob(16)), "
        "16000, 0, randomblob(64), '2024-01-01 00:00:00' FROM n",
        users));
    // The static guard registers the exit handler once, however many sizes are made. made was
    // constructed before the registration, so the handler runs before the map is destroyed and can
    // still read it.
    static const bool cleanup = [] {
      std::atexit([] {
        for (const auto& [n, p] : made) std::filesystem::remove(p);
      });
      return true;
    }();
    (void)cleanup;
  }
  return path;
}

void BM_ImportUsers(benchmark::State& state) {
  const auto& path = database(state.range(0));
  // Records and records already in their wire form (the users' batches) alike are discarded.
  const murmur::Emit discard(
      [](const murmur::MurmurRecord& record) -> Result<void, std::string> {
        benchmark::DoNotOptimize(record);
        // An empty result means success, which lets the import go on to the next record.
        return {};
      },
      [](murmur::EncodedRecord& record) -> Result<void, std::string> {
        // Passing the pointer on keeps the compiler from dropping the encoding as unused, without
        // copying the bytes.
        benchmark::DoNotOptimize(record.record_bytes().data());
        return {};
      });
  for (auto _ : state) {
    auto result = murmur::import_murmur(path, 1, discard);
    if (!result) state.SkipWithError(result.error().c_str());
  }
  // Counts users, as the other two benchmarks do, so the items per second of all three compare
  // directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportUsers)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same import through the worker's own sink, every frame written to /dev/null: what the
// worker does, frame building included.
void BM_ImportUsersToSink(benchmark::State& state) {
  const auto& path = database(state.range(0));
  // Opened once, outside the measured loop, and closed by UniqueFd on return. It must stay open as
  // long as a sink writes to it.
  const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (auto _ : state) {
    // A new sink per iteration means that no buffered or counted state carries over from the
    // import before.
    murmur::RecordSink sink(null.get());
    auto result = murmur::import_murmur(path, 1, sink.callable());
    if (!result) state.SkipWithError(result.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportUsersToSink)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The users reader's capped select, paged the same way, every row stepped over and discarded.
void BM_SelectUsers_Baseline(benchmark::State& state) {
  const auto& path = database(state.range(0));
  sql::SqliteOptions options;
  options.path = path;
  // Immutable tells SQLite that the file will not change, so it skips locking and change checks.
  // That holds because database() has finished writing by now.
  options.immutable = true;
  auto c = sql::SqliteConnection::open(options).value();
  (void)murmur::register_functions(c->handle());
  // The functions are registered before this statement is prepared, because SQLite resolves
  // function names while compiling. The limits cut nothing here: names have at most 10 characters
  // and textures 64 bytes. rowid comes first since the paging loop reads column 0.
  const std::string sql = fmt::format(
      "SELECT rowid, {}, {}, {}, {}, {}, {}, {}, {} FROM users WHERE server_id = $1 AND rowid > $2 "
      "ORDER BY rowid LIMIT $3",
      murmur::capped_expr("user_id"), murmur::capped_expr_with_length("name", 4096),
      murmur::capped_expr_with_length("pw", 256), murmur::capped_expr_with_length("salt", 256),
      murmur::capped_expr("kdfiterations"), murmur::capped_expr("lastchannel"),
      murmur::capped_text_expr("last_active"),
      murmur::capped_expr_with_length("texture", 1'048'576));
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(c->handle(), sql.c_str(), -1, &statement, nullptr);
  for (auto _ : state) {
    // The smallest 64-bit value lies below the generated rowids, so the first page starts at the
    // first user.
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    for (;;) {
      // A statement that has been stepped must be reset before it takes new bindings; otherwise
      // the bind calls fail and the old page would be read again.
      sqlite3_reset(statement);
      sqlite3_bind_int64(statement, 1, 1);
      sqlite3_bind_int64(statement, 2, last);
      sqlite3_bind_int64(statement, 3, 32);
      int rows = 0;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        // Rows arrive in rowid order, so the last one read is the lower bound of the next page.
        last = sqlite3_column_int64(statement, 0);
        ++rows;
      }
      // A short page ends the table. 100,000 users fill 3,125 pages of 32 exactly, so one more
      // select, returning no rows, is needed to stop.
      if (rows < 32) break;
    }
  }
  // The statement has to be finalized before its connection c closes at the end of the function.
  sqlite3_finalize(statement);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectUsers_Baseline)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
