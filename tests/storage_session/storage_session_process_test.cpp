// The desktop's storage worker session against the real storage worker and against a scripted
// worker, both under the real prlimit and bwrap of the storage sandbox kind.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "sandbox/host.hpp"
#include "session/workers/storage.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace marvek::session::workers {
namespace {

namespace request = storage::request;
namespace reply = storage::reply;
using namespace std::chrono_literals;

// Linked alone into a temporary folder that then serves as PATH: prlimit is found there and bwrap
// is not, so the start fails on bwrap by name.
constexpr const char* kPrlimit = "/usr/bin/prlimit";
// The program folder given to the host picks which worker runs: this one for the scripted worker,
// MARVEK_BIN_DIR for the real one.
const std::string kScriptedDir = std::string(MARVEK_BIN_DIR) + "/scripted-storage";

// Each test has its own history folder, but the workers started within one test share it, so the
// database, the script and the log carry over from one worker to the next.
class StorageSession : public ::testing::Test {
 protected:
  // A write to a pipe whose reader is gone raises SIGPIPE, which by default would end the test
  // program. Ignored, it becomes a plain write error that the session can act on.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  // The real worker sits in the programs' folder.
  StorageWorker start_real() {
    host_.set_program_dir(MARVEK_BIN_DIR);
    auto worker = start_storage_worker(dir_.path(), host_, runtime::steady_clock());
    EXPECT_TRUE(worker) << worker.error().message();
    return std::move(*worker);
  }

  // The scripted worker, with one action per request.
  StorageWorker start_scripted(const std::vector<std::string>& script,
                               runtime::Clock& clock = runtime::steady_clock()) {
    // The worker picks its action by the number of lines already in the log, and answers ok past
    // the script's end. An empty script leaves an earlier file in place: after five logged
    // requests, a second worker started with {} goes on at the sixth action of the first script.
    if (!script.empty()) {
      // The inner scope closes and flushes the file before the worker starts, since the worker
      // reads the script once, at its start.
      std::ofstream out(dir_.path() / "script");
      for (const auto& line : script) out << line << '\n';
    }
    host_.set_program_dir(kScriptedDir);
    auto worker = start_storage_worker(dir_.path(), host_, clock);
    EXPECT_TRUE(worker) << worker.error().message();
    return std::move(*worker);
  }

  // Blocks the test's thread until the reply or the deadline. A test that moves a ManualClock has
  // to spawn call_storage instead, or nobody would be left to advance the time.
  Result<HistoryReply, ConnectionError> call(StorageWorker& worker, HistoryRequest r) {
    return rt_.block_on(call_storage(worker, std::move(r)));
  }

  // "<id> <request index> <items>" per request the scripted worker received.
  std::vector<std::string> log() {
    // A log that does not exist yet reads as an empty list, the same as no requests.
    std::ifstream in(dir_.path() / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Time moves only once the worker holds the request.
  void wait_for_requests(std::size_t n) {
    // Polls for up to 10 s of real time (200 times 50 ms). The worker logs a request before it
    // acts on it, so the line proves the request was taken. The count must match exactly, so a
    // request too many fails as well.
    for (int i = 0; i < 200 && log().size() < n; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(log().size(), n);
  }

  // The process id is gone from the handle once the child has been waited for, so this tells a
  // reaped worker from one merely killed.
  static bool reaped(const StorageWorker& worker) { return !worker.child.child.id().has_value(); }

  // Server, conversation and time are fixed, so all rows made here fall on the one page that the
  // tests ask for with "srv" and "12".
  static HistoryRequest append(std::string body) {
    return request::Append{
        {"srv", "12", "alice", 1'700'000'000'000, std::move(body), std::nullopt, std::nullopt}};
  }

  testing::TempDir dir_;
  sandbox::OverlayHost host_;
  runtime::Runtime rt_;
};

TEST_F(StorageSession, RealWorkerStoresPagesSearchesAndAssigns) {
  StorageWorker worker = start_real();
  auto stored = call(worker, append("hello history"));
  ASSERT_TRUE(stored) << stored.error().message();
  const std::int64_t id = std::get<reply::Stored>(*stored).id;
  EXPECT_GT(id, 0);

  auto applied = rt_.block_on(request_applied(worker, request::AssignSeq{id, 41}));
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(*applied);

  // Reading the row back shows that the number was given to the stored message itself: same id,
  // now with seq 41.
  auto page = rt_.block_on(request_page(worker, request::Page{"srv", "12", std::nullopt, 40}));
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->messages.size(), 1U);
  EXPECT_EQ(page->messages[0].id, id);
  EXPECT_EQ(page->messages[0].seq, 41);
  EXPECT_EQ(page->messages[0].message.body, "hello history");

  std::vector<ServerHistoryMessage> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(
        {{"srv", "12", "bob", 1'700'000'000'100 + i, "from server", std::nullopt, std::nullopt},
         100 + i,
         {},
         {}});
  }
  auto ids = rt_.block_on(store_server_history(worker, items));
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(ids->size(), 3U);

  // The three server messages say "from server", so the word "history" matches the first message
  // alone.
  auto found = call(worker, request::Search{{{"srv"}, std::nullopt, "history", std::nullopt, 50}});
  ASSERT_TRUE(found) << found.error().message();
  const auto& hits = std::get<reply::SearchPage>(*found).hits;
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].id, id);

  // The wrong kind of reply for a typed call fails that call only.
  auto wrong = rt_.block_on(request_page(worker, append("again")));
  // The append is answered with Stored where request_page wants a Page. The frame itself was sound
  // and its id matched, so the worker stays in use.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "worker failed: unexpected storage response");
  EXPECT_FALSE(worker.failed);
  EXPECT_TRUE(call(worker, append("still there")));
}

// A history file that is not a database is refused with the reason on every request; the
// worker lives on, and the file is left as it was.
TEST_F(StorageSession, RealWorkerRefusesEachRequestOnAHistoryItCannotOpen) {
  // The content must not be empty: SQLite takes an empty file for a new database and would open
  // it.
  const std::string garbage(4096, '\x5a');
  std::ofstream(dir_.path() / "history.sqlite3", std::ios::binary) << garbage;
  StorageWorker worker = start_real();
  // The second round shows that the first refusal left nothing half open in the worker that would
  // change the answer.
  for (int i = 0; i < 2; ++i) {
    auto refused = call(worker, append("lost?"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "worker failed: error returned from database: (26) file is not a database");
    EXPECT_FALSE(worker.failed);
  }
  {
    std::ifstream in(dir_.path() / "history.sqlite3", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
  }
  // Once what stood in the way is gone, the same worker opens the history for the next request.
  std::filesystem::remove(dir_.path() / "history.sqlite3");
  auto stored = call(worker, append("kept"));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_GT(std::get<reply::Stored>(*stored).id, 0);
}

// A dropped worker closes its database itself, which leaves every message in the file and no
// write-ahead log beside it.
TEST_F(StorageSession, ADroppedWorkerLeavesItsMessagesInTheDatabaseFileAlone) {
  {
    StorageWorker worker = start_real();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(call(worker, append("message " + std::to_string(i))));
    // Shows that a write-ahead log was there while the worker lived. Without this, its absence
    // below would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(dir_.path() / "history.sqlite3-wal"));
  }
  // SQLite removes the log when the last connection closes in order; a killed worker would leave
  // it behind. There is no wait here, so dropping the worker must last until its process has
  // closed the database.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "history.sqlite3-wal"));

  StorageWorker next = start_real();
  auto page = rt_.block_on(request_page(next, request::Page{"srv", "12", std::nullopt, 40}));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->messages.size(), 3U);
}

TEST_F(StorageSession, WrongReplyIdKillsTheWorkerAndTheNextOneStartsAtOne) {
  // Request ids count from 1, so the fifth reply carries 4 instead of 5. The sixth action is left
  // for the next worker.
  StorageWorker worker = start_scripted({"ok", "ok", "ok", "ok", "wrong-id", "ok"});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(call(worker, append("x")));
  auto fifth = call(worker, append("x"));
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message(), "worker failed: storage response ID mismatch");
  EXPECT_TRUE(worker.failed);
  EXPECT_TRUE(reaped(worker));

  // Nothing more goes to a failed worker.
  auto after = call(worker, append("x"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "worker failed: Local history is unavailable.");
  // The refused call was not counted, and the log below has no line for it either.
  EXPECT_EQ(worker.calls, 5U);

  StorageWorker next = start_scripted({});
  ASSERT_TRUE(call(next, append("x")));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[4], "5 0 0");
  EXPECT_EQ(lines[5], "1 0 0");
}

TEST_F(StorageSession, FailedReplyFailsOnlyThatCall) {
  StorageWorker worker = start_scripted({"failed", "ok"});
  auto first = call(worker, append("x"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "worker failed: disk full");
  EXPECT_FALSE(worker.failed);
  auto second = call(worker, append("x"));
  ASSERT_TRUE(second) << second.error().message();
  // The scripted worker answers an append with ten times the request id, so 20 means that the
  // failed call used up id 1.
  EXPECT_EQ(std::get<reply::Stored>(*second).id, 20);
  EXPECT_EQ(log(), (std::vector<std::string>{"1 0 0", "2 0 0"}));
}

TEST_F(StorageSession, BrokenRepliesKillTheWorker) {
  struct Case {
    const char* action;
    const char* text;
  };
  // The version case overwrites the first byte after the length prefix. The trailing case adds a
  // byte and corrects the prefix, so the frame arrives whole but is longer than its message. The
  // exit case ends the output before any prefix. The last size is one byte over the limit of
  // 12,582,912.
  const Case cases[] = {
      {"version", "worker failed: unsupported worker frame version 3"},
      {"trailing", "worker failed: trailing bytes in a worker frame"},
      {"exit", "early eof"},
      {"size 12582913", "worker failed: worker frame exceeds its size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A line left from the case before would count as a used action, and the new one-line script
    // would be passed over for ok.
    std::filesystem::remove(dir_.path() / "log");
    StorageWorker worker = start_scripted({c.action});
    auto result = call(worker, append("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.text);
    EXPECT_TRUE(worker.failed);
    EXPECT_TRUE(reaped(worker));
    // A worker that has read a request may already have stored it, so sending it again could store
    // the message twice.
    EXPECT_EQ(log().size(), 1U) << "a request the worker had taken was sent again";
  }
}

// A process that no longer reads its input: it stands for a worker that ended between the check
// for a live worker and the write, its input closed before its process was seen gone.
StorageWorker deaf_worker(const std::filesystem::path& history, const sandbox::Host& host) {
  // The shell closes its input and then becomes sleep under the same process id. The process looks
  // alive, yet its pipe has no reader.
  auto child = sandbox::spawn_piped({"/bin/sh", {"-c", "exec 0<&-; exec /bin/sleep 30"}, {}},
                                    sandbox::Stderr::Null);
  EXPECT_TRUE(child);
  // Put together by hand, without start_storage_worker. The history folder and the host are what a
  // replacement worker is started from, and the host must outlive the worker.
  StorageWorker worker;
  worker.child = std::move(*child);
  worker.history = history;
  worker.host = &host;
  // Until the shell has closed its input, a write would still land in the pipe's buffer and
  // succeed. The loop waits up to 2 s for the descriptor's entry to go.
  const std::string fd0 = "/proc/" + std::to_string(*worker.child.child.id()) + "/fd/0";
  for (int i = 0; i < 200 && std::filesystem::exists(std::filesystem::symlink_status(fd0)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(fd0)));
  return worker;
}

TEST_F(StorageSession, ARequestThatNeverReachedItsWorkerGoesOnceToAFreshOne) {
  host_.set_program_dir(kScriptedDir);
  StorageWorker worker = deaf_worker(dir_.path(), host_);
  // Kept before the call, because the call puts another process in worker.child.
  const pid_t deaf = *worker.child.child.id();
  auto stored = call(worker, append("x"));
  ASSERT_TRUE(stored) << stored.error().message();
  // Ten times request id 1: numbering began again with the fresh worker.
  EXPECT_EQ(std::get<reply::Stored>(*stored).id, 10);
  EXPECT_EQ(log(), (std::vector<std::string>{"1 0 0"})) << "the fresh worker's first request";
  EXPECT_FALSE(worker.failed);
  EXPECT_NE(worker.child.child.id(), deaf);
  EXPECT_FALSE(testing::process_state(deaf)) << "the deaf process was not reaped";
  EXPECT_TRUE(call(worker, append("y")));
  EXPECT_EQ(log().size(), 2U);

  // A fresh worker that cannot start fails the call with its own error.
  testing::TempDir tools;
  std::filesystem::create_symlink(kPrlimit, tools.path() / "prlimit");
  sandbox::OverlayHost no_bwrap;
  no_bwrap.set_env("PATH", tools.path().string());
  no_bwrap.set_program_dir(kScriptedDir);
  StorageWorker alone = deaf_worker(dir_.path(), no_bwrap);
  auto refused = call(alone, append("z"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "worker failed: required sandbox helper bwrap is unavailable");
  EXPECT_TRUE(alone.failed);
  EXPECT_TRUE(reaped(alone));
  EXPECT_EQ(log().size(), 2U);
}

TEST_F(StorageSession, ReplyOfExactlyTheLimitIsRead) {
  StorageWorker worker = start_scripted({"size 12582912", "ok"});
  auto result = call(worker, append("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Worker);
  // The reply spends 7 bytes around its text: one each for version, id and variant index, and four
  // for the text's length. text() is the worker's text alone, without the "worker failed: " that
  // message() puts before it.
  EXPECT_EQ(result.error().text().size(), 12'582'912U - 7U);
  EXPECT_FALSE(worker.failed);
  EXPECT_TRUE(call(worker, append("x")));
}

TEST_F(StorageSession, FirstCallWaitsSixtyFiveSecondsLaterCallsFive) {
  runtime::ManualClock clock;
  StorageWorker worker = start_scripted({"silent"}, clock);
  // Spawned, so that this thread stays free to move the clock while the call waits.
  auto first = rt_.spawn(call_storage(worker, append("x")));
  // The deadline must be set before time moves; an advance made earlier would not count towards
  // it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  wait_for_requests(1);
  clock.advance(64s);
  // Real time for the task to run, so that a deadline that fell too early would show in done().
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(first.done());
  clock.advance(1s);
  // The outer result says that the task ended, the inner one holds what the call returned.
  auto timed_out = rt_.block_on(std::move(first).join());
  ASSERT_TRUE(timed_out);
  ASSERT_FALSE(*timed_out);
  EXPECT_EQ(timed_out->error().message(), "timed out while waiting for local history");
  EXPECT_TRUE(worker.failed);
  EXPECT_TRUE(reaped(worker));

  // A later call on a fresh worker: the first one answers, the second gets 5 s.
  std::filesystem::remove(dir_.path() / "log");
  StorageWorker next = start_scripted({"ok", "silent"}, clock);
  auto answered = rt_.spawn(call_storage(next, append("x")));
  ASSERT_TRUE(rt_.block_on(std::move(answered).join()).value());
  auto second = rt_.spawn(call_storage(next, append("x")));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  wait_for_requests(2);
  clock.advance(4s);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second.done());
  clock.advance(1s);
  auto late = rt_.block_on(std::move(second).join());
  ASSERT_TRUE(late);
  ASSERT_FALSE(*late);
  EXPECT_EQ(late->error().kind(), ConnectionError::Kind::Timeout);
  EXPECT_TRUE(reaped(next));
}

TEST_F(StorageSession, SilenceTimesOutAfterFiveSecondsOfRealTime) {
  StorageWorker worker = start_scripted({"ok", "silent"});
  // Uses up the long first deadline, so the next call gets the short one.
  ASSERT_TRUE(call(worker, append("x")));
  const auto start = std::chrono::steady_clock::now();
  auto result = call(worker, append("x"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "timed out while waiting for local history");
  EXPECT_GE(waited, 5s);
  // The upper bound tells the 5 s deadline from the 65 s one and leaves room for a slow machine.
  EXPECT_LT(waited, 15s);
  EXPECT_TRUE(reaped(worker));
}

TEST_F(StorageSession, MissingBwrapIsReportedByName) {
  testing::TempDir tools;
  std::filesystem::create_symlink(kPrlimit, tools.path() / "prlimit");
  host_.set_env("PATH", tools.path().string());
  host_.set_program_dir(MARVEK_BIN_DIR);
  auto worker = start_storage_worker(dir_.path(), host_);
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error().message(),
            "worker failed: required sandbox helper bwrap is unavailable");
}

// The one-byte author and the body together make text_bytes, which must be at least 1, or the
// subtraction wraps to a huge length.
ServerHistoryMessage item(std::size_t text_bytes, std::int64_t seq) {
  return {{"srv", "12", "a", 1, std::string(text_bytes - 1, 'b'), std::nullopt, std::nullopt},
          seq,
          {},
          {}};
}

TEST_F(StorageSession, ServerHistoryGoesInBatches) {
  struct Case {
    const char* name;
    std::vector<ServerHistoryMessage> items;
    std::vector<std::string> log;
  };
  std::vector<ServerHistoryMessage> many;
  for (int i = 0; i < 250; ++i) many.push_back(item(10, i));
  std::vector<Case> cases;
  // Each line is request id, request kind (6 is StoreServer) and number of messages: at most 100
  // go in one batch, so 250 give 100, 100 and 50.
  cases.push_back({"250 small", many, {"1 6 100", "2 6 100", "3 6 50"}});
  // Two messages of 1,048,576 bytes fill 2 MiB exactly and still go together; the third starts a
  // new batch.
  cases.push_back({"three of 1 MiB",
                   {item(1'048'576, 1), item(1'048'576, 2), item(1'048'576, 3)},
                   {"1 6 2", "2 6 1"}});
  // A message too big for any batch goes alone instead of being refused. The small ones around it
  // are not joined, which keeps the order.
  cases.push_back({"one over 2 MiB",
                   {item(10, 1), item(2'097'153, 2), item(10, 3)},
                   {"1 6 1", "2 6 1", "3 6 1"}});
  // Nothing to store sends no request at all, and still succeeds with no ids.
  cases.push_back({"empty", {}, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / "log");
    StorageWorker worker = start_scripted({});
    auto ids = rt_.block_on(store_server_history(worker, c.items));
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(ids->size(), c.items.size());
    EXPECT_EQ(log(), c.log);
  }
}

TEST_F(StorageSession, StopsAtTheFirstFailedBatch) {
  StorageWorker worker = start_scripted({"ok", "failed", "ok"});
  std::vector<ServerHistoryMessage> many;
  for (int i = 0; i < 250; ++i) many.push_back(item(10, i));
  auto ids = rt_.block_on(store_server_history(worker, many));
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().message(), "worker failed: disk full");
  // The third batch was never sent. The caller gets the error alone, without the ids of the 100
  // messages in the first batch.
  EXPECT_EQ(log().size(), 2U);
}

}  // namespace
}  // namespace marvek::session::workers
