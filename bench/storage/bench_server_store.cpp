// The server store's state load on a SQLite store of N channels with four rules and one group
// of two members each, made once per size in a temporary folder and removed at exit.
//
// Goal: BM_LoadState/10000 within 1.5x of BM_SelectAllRows_Baseline/10000 (the same seven
// queries read into plain row vectors, no assembly).
//
// The extension history on a store of N rows in one conversation. Goals: BM_AppendHistory/1000000
// (a keyed append: transaction, key lookup, insert) within 2x of BM_PlainInsert_Baseline/1000000
// (the same insert, alone), and BM_ReadPage/Around/1000000 within 3x of
// BM_RangeSelect_Baseline/1000000 (one ORDER BY seq LIMIT 101 select).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "storage/server/database.hpp"
#include "storage/server/history/messages.hpp"
#include "storage/server/history/pages.hpp"
#include "storage/server/history/rows.hpp"
#include "storage/server/state.hpp"

namespace {

using namespace marvek::storage;

// The stores of each size in one temporary folder, closed before the folder is removed.
struct Stores {
  std::filesystem::path dir;
  // Keyed by size. Elements of a std::map do not move, so a reference handed out for one size
  // survives opening another.
  std::map<std::int64_t, server::ServerDatabase> open;
  Stores() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marvek-bench-XXXXXX").string();
    // No benchmark can run without the folder, so a failure ends the program. mkdtemp fills in the
    // X characters of pattern itself.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
  }
  ~Stores() {
    // Members are destroyed only after this body, so without the explicit clear the files would be
    // deleted while their databases are still open.
    open.clear();
    std::filesystem::remove_all(dir);
  }
};

// Builds the database on the first request for a size and returns the same one afterwards. Callers
// ask for it before their timing loop, which leaves the filling unmeasured.
server::ServerDatabase& store(std::int64_t channels) {
  static Stores stores;
  if (auto found = stores.open.find(channels); found != stores.open.end()) return found->second;
  const auto path = stores.dir / ("state-" + std::to_string(channels) + ".db");
  auto& database =
      stores.open.emplace(channels, server::open_server_database({path, std::nullopt}).value())
          .first->second;
  {
    // The inner block gives the connection back before the database is handed to a benchmark.
    auto c = database.acquire().value();
    const std::string n = std::to_string(channels);
    // Channel ids run from 0 to N - 1 and form a tree with eight children per node: channels 1 to
    // 8 hang under 0, and channel 9 under (9 - 1) / 8 = 1. With 10,000 channels this makes 40,000
    // rules, 20,000 group members and 100 links, one from each id divisible by 100 to the next id.
    auto made = c->execute_script(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        n +
        " - 1) INSERT INTO channels (id, parent, name, conversation_id) SELECT i, "
        "CASE WHEN i = 0 THEN NULL ELSE (i - 1) / 8 END, 'channel ' || i, 'c' || i FROM n;"
        "INSERT INTO channel_acls SELECT id, p.p, 1, 1, NULL, 'all', 1024, 0 FROM channels, "
        "(SELECT 0 AS p UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3) p;"
        "INSERT INTO channel_groups SELECT id, 'admin', 1, 1 FROM channels;"
        "INSERT INTO channel_group_members SELECT id, 'admin', u.u, 1 FROM channels, "
        "(SELECT 1 AS u UNION ALL SELECT 2) u;"
        "INSERT INTO channel_links SELECT id, id + 1 FROM channels WHERE id % 100 = 0 AND "
        "id + 1 < " +
        n +
        ";"
        "INSERT INTO server_meta VALUES ('next_user_id', 10);"
        "COMMIT;");
    if (!made) std::abort();
  }
  return database;
}

void BM_LoadState(benchmark::State& state) {
  auto& database = store(state.range(0));
  for (auto _ : state) {
    auto snapshot = server::load_server_state(database);
    // The channel count must equal the requested size, so a partial load cannot pass as a fast
    // one.
    if (!snapshot || snapshot->channels.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("load failed");
      // SkipWithError only marks the run as failed; the return is what leaves the loop.
      return;
    }
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_LoadState)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SelectAllRows_Baseline(benchmark::State& state) {
  auto& database = store(state.range(0));
  // The ORDER BY clauses are part of the comparison, since sorting is work for SQLite. These texts
  // have to follow the queries of the state load when those change, or the baseline measures
  // something else. bans has no rows in this store.
  static constexpr const char* kQueries[] = {
      "SELECT id, parent, name, description, position, max_users, inherit_acl, conversation_id, "
      "history_visibility FROM channels ORDER BY id",
      "SELECT channel, apply_here, apply_subs, user_id, group_name, grant_flags, deny_flags FROM "
      "channel_acls ORDER BY channel, priority",
      "SELECT channel, name, inherit, inheritable FROM channel_groups ORDER BY channel, name",
      "SELECT channel, name, user_id, added FROM channel_group_members ORDER BY channel, name, "
      "user_id",
      "SELECT a, b FROM channel_links ORDER BY a, b",
      "SELECT address, mask, name, hash, reason, start, duration, private_address FROM bans",
      "SELECT value FROM server_meta WHERE key = 'next_user_id'",
  };
  for (auto _ : state) {
    // One connection serves the seven queries of an iteration, and getting it is part of the
    // measured time.
    auto c = database.acquire().value();
    for (const char* sql : kQueries) {
      auto rows = c->query(sql);
      if (!rows) {
        state.SkipWithError("query failed");
        return;
      }
      benchmark::DoNotOptimize(rows);
    }
  }
}
BENCHMARK(BM_SelectAllRows_Baseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A store of `rows` history rows in conversation "c" (seq 1..rows, 50 authors, each row keyed).
server::ServerDatabase& history_store(std::int64_t rows) {
  // A separate static from the one in store(), with its own folder and map, so a row count and a
  // channel count of the same value do not collide.
  static Stores stores;
  if (auto found = stores.open.find(rows); found != stores.open.end()) return found->second;
  const auto path = stores.dir / ("history-" + std::to_string(rows) + ".db");
  auto& database =
      stores.open.emplace(rows, server::open_server_database({path, std::nullopt}).value())
          .first->second;
  auto c = database.acquire().value();
  // One transaction holds the whole insert. Row 123, for example, gets account-23 and user id 23
  // (123 % 50) and the key key-123, so keys are unique while authors repeat.
  auto made = c->execute_script(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO history_messages (conversation, seq, kind, author_account, author_user_id, "
      "author_name, format, content, sent_ms, edits, idempotency_key, body_hash) SELECT 'c', i, "
      "0, 'account-' || (i % 50), i % 50, 'Name', 1, 'a message body of some ordinary length, "
      "number ' || i, i, 0, 'key-' || i, 'hash' FROM n;"
      "COMMIT;");
  if (!made) std::abort();
  return database;
}

// Both append benchmarks build their rows here, so they write content of the same size. Author 7
// is one of the 50 the store already holds; seq and key are left to the caller, who must keep them
// unique.
marvek::ipc::server::HistoryRow bench_row(std::uint64_t seq, std::string key) {
  marvek::ipc::server::HistoryRow row;
  row.conversation = "c";
  row.seq = seq;
  row.author_account = "account-7";
  row.author_user_id = 7;
  row.author_name = "Name";
  row.format = 1;
  row.content = "a message body of some ordinary length, appended";
  row.sent_ms = static_cast<std::int64_t>(seq);
  row.idempotency_key = std::move(key);
  row.body_hash = "hash";
  return row;
}

void BM_AppendHistory(benchmark::State& state) {
  auto& database = history_store(state.range(0));
  // Static, because the library may call this function several times while it settles the
  // iteration count, and a restarted counter would reuse stored numbers. It starts far above the
  // 1,000,000 rows of the store.
  static std::uint64_t next = 10'000'000;
  for (auto _ : state) {
    ++next;
    auto appended =
        server::append_history(database, bench_row(next, "new-" + std::to_string(next)));
    if (!appended) {
      state.SkipWithError("append failed");
      return;
    }
  }
}
BENCHMARK(BM_AppendHistory)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_PlainInsert_Baseline(benchmark::State& state) {
  auto& database = history_store(state.range(0));
  // Writes to the same store as BM_AppendHistory, so it starts at another range and uses another
  // key prefix to stay clear of those rows.
  static std::uint64_t next = 20'000'000;
  // Parameters are bound by position, so the 17 columns must stand in the order in which bind_row
  // returns its values.
  static constexpr const char* kInsert =
      "INSERT INTO history_messages (conversation, seq, kind, target, author_account, "
      "author_user_id, author_name, format, content, reply_to, sent_ms, edited_ms, edits, "
      "deleted_ms, delete_reason, idempotency_key, body_hash) VALUES ($1, $2, $3, $4, $5, $6, "
      "$7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)";
  for (auto _ : state) {
    ++next;
    auto c = database.acquire().value();
    // Building and binding the row is inside the measured time, as is getting the connection
    // above.
    const auto params = server::bind_row(bench_row(next, "base-" + std::to_string(next))).value();
    if (!c->execute(kInsert, params)) {
      state.SkipWithError("insert failed");
      return;
    }
  }
}
BENCHMARK(BM_PlainInsert_Baseline)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_ReadPage(benchmark::State& state) {
  auto& database = history_store(state.range(0));
  // For 1,000,000 rows this is seq 500,000. Rows appended by the write benchmarks start beyond ten
  // million, so they do not show up around it.
  const std::uint64_t middle = static_cast<std::uint64_t>(state.range(0)) / 2;
  const marvek::ipc::server::request::ReadPage request{
      "c", marvek::ipc::server::anchor::Around{middle}, 100, {{0, ~std::uint64_t{0}}}, 1'000'000};
  for (auto _ : state) {
    auto page = server::read_page(database, request);
    // The middle has more than enough rows on both sides, so anything but a full page of 100 is an
    // error.
    if (!page || page->rows.size() != 100) {
      state.SkipWithError("page failed");
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}
// Name replaces the function's name in the report, and the argument is added to it:
// BM_ReadPage/Around/1000000.
BENCHMARK(BM_ReadPage)->Name("BM_ReadPage/Around")->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_RangeSelect_Baseline(benchmark::State& state) {
  auto& database = history_store(state.range(0));
  const std::int64_t middle = state.range(0) / 2;
  static constexpr const char* kSelect =
      "SELECT conversation, seq, kind, target, author_account, author_user_id, author_name, "
      "format, content, reply_to, sent_ms, edited_ms, edits, deleted_ms, delete_reason FROM "
      "history_messages WHERE conversation = $1 AND seq >= $2 ORDER BY seq LIMIT 101";
  // Starting 50 below the middle with LIMIT 101 covers seq 499,950 to 500,050, the middle row and
  // 50 on each side.
  const sql::Value params[] = {sql::Value(std::string("c")), sql::Value(middle - 50)};
  for (auto _ : state) {
    auto c = database.acquire().value();
    auto rows = c->query(kSelect, params);
    // The generated seq values have no gaps, so a different count means that the store is not
    // filled as expected.
    if (!rows || rows->size() != 101) {
      state.SkipWithError("select failed");
      return;
    }
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RangeSelect_Baseline)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
