// The storage worker as a process: its command line and modes unconfined, and the history
// service under the storage sandbox kind on the real prlimit and bwrap.
#include <gtest/gtest.h>

#include <fstream>

#include "storage/sql/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "worker_runs.hpp"

namespace marvek::storage::testing {
namespace {

using namespace ipc::storage;
using marvek::testing::TempDir;

Bytes requests(std::initializer_list<std::uint64_t> ids) {
  Bytes out;
  for (std::uint64_t id : ids) {
    const Bytes frame = encode_request_frame(id, request::Recent{"server", "#channel", 10}).value();
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST(StorageWorkerProcess, CommandLineStatuses) {
  TempDir dir;
  const std::string db = (dir / "x.sqlite3").string();
  EXPECT_EQ(run_worker(plain({"--help"})).status, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"--database", db, "--database-url-file", db},
           {"--read-murmur", db, "--server"},
           {"--murmur-server-id", "2", "--database", db},
           {"--operator-lock", "--database", db},
       }) {
    const Outcome o = run_worker(plain(args));
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 2) << text(o.err);
    EXPECT_TRUE(o.out.empty());
  }
  // Server mode decides what --check-database means there: check mode is not reached.
  const Outcome server = run_worker(plain({"--server", "--database", db, "--check-database"}));
  EXPECT_EQ(server.status, 1);
  EXPECT_EQ(text(server.err), "Error: \"server mode is not built yet\"\n");
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(StorageWorkerProcess, CheckModeCreatesAndMigratesWithoutReadingInput) {
  TempDir dir;
  const auto db = dir / "fresh.sqlite3";
  // The input is never closed by this run: a worker that read it would stall until killed.
  marvek::testing::VerifierProcess p(plain({"--check-database", "--database", db.string()}));
  ASSERT_TRUE(p.started());
  p.pump({}, false, std::chrono::seconds(20));
  const Outcome o = p.finish(std::chrono::seconds(20));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << text(o.err);
  EXPECT_TRUE(o.out.empty() && o.err.empty());
  sql::SqliteOptions options;
  options.path = db;
  auto c = sql::SqliteConnection::open(options).value();
  EXPECT_EQ(c->query("SELECT COUNT(*) FROM schema_migrations").value().at(0).at(0),
            sql::Value(std::int64_t{4}));
}

TEST(StorageWorkerProcess, NoErrorRepeatsTheDatabaseUrl) {
  TempDir dir;
  const std::string url = "sqlite://" + (dir / "h.db").string() + "?secret=hunter2";
  std::ofstream(dir / "url") << url;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check-database", "--database-url-file", (dir / "url").string()},
           {"--database-url-file", (dir / "url").string()},
       }) {
    const Outcome o = run_worker(plain(args));
    EXPECT_EQ(o.status, 1);
    const std::string err = text(o.err);
    EXPECT_TRUE(err.starts_with("Error: Sql(")) << err;
    EXPECT_EQ(err.find(url), std::string::npos) << err;
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  }
  std::ofstream(dir / "url", std::ios::trunc) << "postgres:marvek:hunter2@db.example.org/h";
  const Outcome o = run_worker(plain({"--database-url-file", (dir / "url").string()}));
  EXPECT_EQ(text(o.err), "Error: UnsupportedDatabase\n");
}

// Why the sandbox cannot run here, or nothing.
const std::optional<std::string>& sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    TempDir dir;
    const Outcome o = run_worker(confined(dir.path()));
    const std::string err = text(o.err);
    if (o.status != 0 && (err.starts_with("bwrap: ") || err.starts_with("prlimit: "))) return err;
    return std::nullopt;
  }();
  return reason;
}

class ConfinedStorageWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandbox_unavailable()) GTEST_SKIP() << "no sandbox here: " << *sandbox_unavailable();
  }
  TempDir data_;
};

TEST_F(ConfinedStorageWorker, AnswersEveryRequestInOrderAndEndsCleanly) {
  const Outcome o = run_worker(confined(data_.path()), requests({3, 0, 1u << 20}));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << text(o.err);
  EXPECT_TRUE(o.err.empty()) << text(o.err);
  const auto all = replies(o.out);
  ASSERT_EQ(all.size(), 3u);
  const std::uint64_t ids[] = {3, 0, 1u << 20};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].request_id, ids[i]);
    EXPECT_TRUE(std::holds_alternative<reply::Failed>(all[i].message));
  }
  // The desktop's file, created in the bound folder.
  EXPECT_TRUE(std::filesystem::exists(data_ / "history.sqlite3"));
}

TEST_F(ConfinedStorageWorker, ABrokenStreamEndsItWithStatusOne) {
  Bytes version3 = requests({9});
  version3[4] = 3;
  struct Case {
    const char* what;
    Bytes input;
    const char* error;
  };
  const Case cases[] = {
      {"a length of 12,582,913", {0x00, 0xC0, 0x00, 0x01}, "Error: TooLarge\n"},
      {"version 3", version3, "Error: Version(3)\n"},
      {"end inside a length prefix", {0x00, 0x00}, "Error: Io("},
  };
  for (const Case& c : cases) {
    Bytes input = requests({1});
    input.insert(input.end(), c.input.begin(), c.input.end());
    const Outcome o = run_worker(confined(data_.path()), input);
    EXPECT_TRUE(o.exited) << c.what;
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_TRUE(text(o.err).starts_with(c.error)) << c.what << ": " << text(o.err);
    EXPECT_EQ(replies(o.out).size(), 1u) << c.what;  // only the request before it
  }
}

}  // namespace
}  // namespace marvek::storage::testing
