// The server store's state load on a SQLite store of N channels with four rules and one group
// of two members each, made once per size in a temporary folder and removed at exit.
//
// Goal: BM_LoadState/10000 within 1.5x of BM_SelectAllRows_Baseline/10000 (the same seven
// queries read into plain row vectors, no assembly).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "storage/server/database.hpp"
#include "storage/server/state.hpp"

namespace {

using namespace marvek::storage;

// The stores of each size in one temporary folder, closed before the folder is removed.
struct Stores {
  std::filesystem::path dir;
  std::map<std::int64_t, server::ServerDatabase> open;
  Stores() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marvek-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
  }
  ~Stores() {
    open.clear();
    std::filesystem::remove_all(dir);
  }
};

server::ServerDatabase& store(std::int64_t channels) {
  static Stores stores;
  if (auto found = stores.open.find(channels); found != stores.open.end()) return found->second;
  const auto path = stores.dir / ("state-" + std::to_string(channels) + ".db");
  auto& database =
      stores.open.emplace(channels, server::open_server_database({path, std::nullopt}).value())
          .first->second;
  {
    auto c = database.acquire().value();
    const std::string n = std::to_string(channels);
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
    if (!snapshot || snapshot->channels.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_LoadState)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SelectAllRows_Baseline(benchmark::State& state) {
  auto& database = store(state.range(0));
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

}  // namespace

BENCHMARK_MAIN();
