// The storage worker as a process: its command line and modes unconfined, and the history
// service under the storage sandbox kind on the real prlimit and bwrap.
#include <gtest/gtest.h>

#include <fstream>

#include "storage/history/schema.hpp"
#include "storage/sql/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "worker_runs.hpp"

namespace marvek::storage::testing {
namespace {

using namespace ipc::storage;
using marvek::testing::TempDir;

// Joins one Recent frame per id into a single input stream. The frames differ only in their id, so
// a reply can be matched to its request by that alone.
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
  // Each of these command lines is a usage error, from no arguments at all to two database sources
  // at once. Usage errors end with status 2, apart from the status 1 of a failure while running.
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
    // Standard output carries the reply frames, so a usage error must leave it empty and write
    // only to standard error.
    EXPECT_TRUE(o.out.empty());
  }
  // Server mode decides what --check-database means there: the history check is not reached.
  const Outcome server = run_worker(plain({"--server", "--database", db, "--check-database"}));
  EXPECT_EQ(server.status, 0) << text(server.err);
  sql::SqliteOptions options;
  options.path = db;
  auto c = sql::SqliteConnection::open(options).value();
  // No matching row gives size 0, which counts as false: the worker ended well without creating
  // the migrations table.
  EXPECT_FALSE(
      c->query("SELECT 1 FROM sqlite_master WHERE name = 'schema_migrations'").value().size());
}

TEST(StorageWorkerProcess, CheckModeCreatesAndMigratesWithoutReadingInput) {
  TempDir dir;
  const auto db = dir / "fresh.sqlite3";
  // The input is never closed by this run: a worker that read it would stall until killed.
  marvek::testing::VerifierProcess p(plain({"--check-database", "--database", db.string()}));
  ASSERT_TRUE(p.started());
  // Sends no bytes and leaves the input open, which is why this test drives the process itself
  // instead of calling run_worker.
  p.pump({}, false, std::chrono::seconds(20));
  const Outcome o = p.finish(std::chrono::seconds(20));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << text(o.err);
  EXPECT_TRUE(o.out.empty() && o.err.empty());
  sql::SqliteOptions options;
  options.path = db;
  auto c = sql::SqliteConnection::open(options).value();
  // std::ssize gives a signed count, to match the integer that the query returns inside a Value.
  EXPECT_EQ(c->query("SELECT COUNT(*) FROM schema_migrations").value().at(0).at(0),
            sql::Value(std::ssize(history::sqlite_migrations())));
}

TEST(StorageWorkerProcess, NoErrorRepeatsTheDatabaseUrl) {
  TempDir dir;
  const std::string url = "sqlite://" + (dir / "h.db").string() + "?secret=hunter2";
  std::ofstream(dir / "url") << url;
  // The same URL goes through check mode and through normal service, since both open the database
  // and could each print it.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check-database", "--database-url-file", (dir / "url").string()},
           {"--database-url-file", (dir / "url").string()},
       }) {
    const Outcome o = run_worker(plain(args));
    EXPECT_EQ(o.status, 1);
    const std::string err = text(o.err);
    EXPECT_TRUE(err.starts_with("Error: Sql(")) << err;
    EXPECT_EQ(err.find(url), std::string::npos) << err;
    // Searching for the marker alone also catches an error that repeats only the query part of the
    // URL.
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  }
  std::ofstream(dir / "url", std::ios::trunc) << "postgres:marvek:hunter2@db.example.org/h";
  const Outcome o = run_worker(plain({"--database-url-file", (dir / "url").string()}));
  // The whole text is compared, so the error can hold nothing of the URL, neither its password nor
  // its host.
  EXPECT_EQ(text(o.err), "Error: UnsupportedDatabase\n");
}

// Why the sandbox cannot run here, or nothing.
const std::optional<std::string>& sandbox_unavailable() {
  // The trial run happens once, at the first call, and its result is kept for the later tests.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    TempDir dir;
    const Outcome o = run_worker(confined(dir.path()));
    const std::string err = text(o.err);
    // Only messages from bwrap or prlimit themselves count as a missing sandbox. If the worker
    // fails inside it, with its own "Error: " text, the result is empty, so the tests run and
    // report that failure instead of being skipped.
    if (o.status != 0 && (err.starts_with("bwrap: ") || err.starts_with("prlimit: "))) return err;
    return std::nullopt;
  }();
  return reason;
}

class ConfinedStorageWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running.
    if (sandbox_unavailable()) GTEST_SKIP() << "no sandbox here: " << *sandbox_unavailable();
  }
  TempDir data_;
};

TEST_F(ConfinedStorageWorker, AnswersEveryRequestInOrderAndEndsCleanly) {
  // The ids are out of order and include 0, so the test would notice replies that were sorted or
  // renumbered instead of sent back in the order of the requests.
  const Outcome o = run_worker(confined(data_.path()), requests({3, 0, 1u << 20}));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << text(o.err);
  EXPECT_TRUE(o.err.empty()) << text(o.err);
  const auto all = replies(o.out);
  ASSERT_EQ(all.size(), 3u);
  const std::uint64_t ids[] = {3, 0, 1u << 20};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].request_id, ids[i]);
    // The database is new, so each Recent request finds no messages.
    EXPECT_EQ(all[i].message, HistoryReply(reply::Messages{}));
  }
  // The desktop's file, created in the bound folder.
  EXPECT_TRUE(std::filesystem::exists(data_ / "history.sqlite3"));
}

TEST_F(ConfinedStorageWorker, ServesEveryRequestKind) {
  const auto m = [](std::string author, std::int64_t time, std::string body,
                    std::optional<std::uint8_t> format = std::nullopt) {
    return HistoryMessage{"srv",           "general", std::move(author), time,
                          std::move(body), format,    std::nullopt};
  };
  // The order matters, because later requests act on rows stored by earlier ones. The appended
  // message becomes row 1 and the two server messages rows 2 and 3, with sequence numbers 1 and 2.
  // AssignSeq gives row 1 the sequence number 5. Edit and Delete go by sequence number, not by
  // row: Edit with 1 changes row 2, and Delete with 2 clears row 3.
  const HistoryRequest sent[] = {
      request::Append{m("Ann", 10, "Hello", ipc::records::kMarkupBody)},
      request::StoreServer{{{m("Bo", 20, "server one"), 1, std::nullopt, std::nullopt},
                            {m("Cy", 30, "two"), 2, std::nullopt, std::nullopt}}},
      request::AssignSeq{1, 5},
      request::Edit{"srv", "general", 1, "edited", 25},
      request::Delete{"srv", "general", 2, 40},
      request::Append{HistoryMessage{"srv", "general", std::string(513, 'a'), 1, "", std::nullopt,
                                     std::nullopt}},
      request::Recent{"srv", "general", 10},
      request::Page{"srv", "general", std::nullopt, 2},
      request::Around{"srv", "general", 2, 2},
      request::After{"srv", "general", 1, 1},
      request::Search{HistorySearch{{"srv"}, std::nullopt, "hello", std::nullopt, 10}},
  };
  Bytes input;
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    // Ids start at 100, so the reply to sent[i] must carry 100 + i.
    const Bytes frame = encode_request_frame(100 + i, sent[i]).value();
    input.insert(input.end(), frame.begin(), frame.end());
  }
  const Outcome o = run_worker(confined(data_.path()), input);
  EXPECT_EQ(o.status, 0) << text(o.err);
  const auto all = replies(o.out);
  // This must be fatal, because the loop below indexes the replies.
  ASSERT_EQ(all.size(), std::size(sent));
  // A row keeps its format; an edit's text is Markdown.
  const StoredMessage one{1, m("Ann", 10, "Hello", ipc::records::kMarkupBody), 5, std::nullopt,
                          std::nullopt};
  const StoredMessage two{2, m("Bo", 20, "edited", ipc::records::kMarkdownBody), 1, 25,
                          std::nullopt};
  // A deleted message keeps its row and its sequence number. Its body becomes empty and the time
  // of deletion, 40, is recorded.
  const StoredMessage three{3, m("Cy", 30, ""), 2, std::nullopt, 40};
  // Entry i answers sent[i]. The oversized author gets a Failed reply, but the worker goes on, and
  // Recent shows that no row was added for it. The first Page holds the newest two rows and the
  // cursor 2, as row 1 is older. After row 1 with a limit of 1 gives row 2 and a cursor for what
  // follows. The search for "hello" finds "Hello", so case does not matter.
  const HistoryReply expected[] = {
      reply::Stored{1},
      reply::StoredIds{{2, 3}},
      reply::Applied{true},
      reply::Applied{true},
      reply::Applied{true},
      reply::Failed{"history message exceeds the storage limits"},
      reply::Messages{{one.message, two.message, three.message}},
      reply::Page{{two, three}, 2, std::nullopt},
      reply::Page{{two, three}, 2, std::nullopt},
      reply::Page{{two}, std::nullopt, 2},
      reply::SearchPage{{one}, std::nullopt, false},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(all[i].request_id, 100 + i);
    EXPECT_EQ(all[i].message, expected[i]) << "reply " << i;
  }
}

TEST_F(ConfinedStorageWorker, ABrokenStreamEndsItWithStatusOne) {
  Bytes version3 = requests({9});
  // Bytes 0 to 3 of a frame are its length, and byte 4 is the version.
  version3[4] = 3;
  struct Case {
    const char* what;
    Bytes input;
    const char* error;
  };
  // The length is big-endian: 0xC0 is 192, and 192 * 65,536 + 1 = 12,582,913. No body follows it,
  // so the worker has to refuse on the prefix alone. The last case stops after two of the four
  // length bytes; unlike an end between frames, which gives status 0, that is an error.
  const Case cases[] = {
      {"a length of 12,582,913", {0x00, 0xC0, 0x00, 0x01}, "Error: TooLarge\n"},
      {"version 3", version3, "Error: Version(3)\n"},
      {"end inside a length prefix", {0x00, 0x00}, "Error: Io("},
  };
  for (const Case& c : cases) {
    // A valid request goes first, to show that the worker still answers what came before the
    // break.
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
