// The storage worker's server mode as a real process, driven over pipes by a small stand-in for
// the daemon: the loop, the operator lock on SQLite and on a real PostgreSQL server, two
// workers migrating one PostgreSQL database at once, the state and history cases on PostgreSQL
// (with a psql client racing an append), and one run of each family of requests through the
// real worker on both engines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "ipc/base64.hpp"
#include "ipc/server/store_protocol.hpp"
#include "server_history_cases.hpp"
#include "server_state_cases.hpp"
#include "storage/server/database.hpp"
#include "storage/sql/postgres.hpp"
#include "storage/sql/sqlite.hpp"
#include "support/postgres_server.hpp"
#include "support/temp_dir.hpp"
#include "worker_runs.hpp"

namespace marvek::storage::testing {
namespace {

using namespace ipc::server;
using marvek::testing::TempDir;
using marvek::testing::VerifierProcess;
using namespace std::chrono_literals;

// Encodes the requests in list order into one byte string, as a daemon would write them to the
// pipe back to back. A request that can't be encoded makes value() fail here, before a worker is
// started.
Bytes frames(std::initializer_list<std::pair<std::uint64_t, ServerStoreRequest>> requests) {
  Bytes out;
  for (const auto& [id, request] : requests) {
    const Bytes frame = encode_store_request(id, request).value();
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// Splits a worker's output into (request id, reply) pairs in the order they were written. Each
// frame starts with a four-byte big-endian length that doesn't count itself, so the bytes 0, 0, 1,
// 2 announce 258 bytes of payload. A frame that doesn't decode fails the test and is left out of
// the result, which then comes up short of the expected count.
std::vector<std::pair<std::uint64_t, ServerStoreReply>> store_replies(const Bytes& out) {
  std::vector<std::pair<std::uint64_t, ServerStoreReply>> all;
  std::size_t at = 0;
  while (at + 4 <= out.size()) {
    const std::size_t n = (std::size_t{out[at]} << 24) | (std::size_t{out[at + 1]} << 16) |
                          (std::size_t{out[at + 2]} << 8) | out[at + 3];
    // The length comes from the worker, so it is checked before subspan is taken. Stopping here
    // leaves the position short of the end, which the check after the loop reports.
    if (at + 4 + n > out.size()) break;
    auto frame = decode_store_reply(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(frame) << frame.error().debug();
    if (frame) all.emplace_back(frame->request_id, std::move(frame->message));
    at += 4 + n;
  }
  EXPECT_EQ(at, out.size()) << "a cut reply frame";
  return all;
}

// Shared by the loop and lock tests, because the answers depend on how the worker was started:
// Held for all three when another process has the lock, Failed for the second without
// --operator-lock, and normal answers otherwise.
const Bytes kThree = frames(
    {{1, request::LoadState{}}, {2, request::CheckOperatorLock{}}, {3, request::RemoveChannel{4}}});

// One request of each family through the real worker, and what a daemon reads back.
void expect_state_requests_served(const std::vector<std::string>& config) {
  ChannelRecord root = channel(0, std::nullopt, "Root");
  root.acls = {rule(3)};
  root.groups = {GroupRecord{"admin", true, true, {1}, {}}};
  const RegisteredUser ann{1, "ann@example", "Ann", "hash", std::nullopt, 0u, 17};
  const BanRecord ban{"192.0.2.7", false, 32, "Bad", "h", "spam", 5, 60};
  // The order matters, since later requests read what earlier ones stored. Channel 4 needs root 0
  // as its parent, and the link needs both. Request 8 names a parent, 8, that was never saved, so
  // it must fail without ending the worker or spoiling the snapshot that request 9 reads.
  const Bytes input = frames({
      {1, request::SaveChannel{root}},
      {2, request::SaveChannel{channel(4, 0, "Four")}},
      {3, request::LinkChannels{4, 0}},
      {4, request::SaveUser{ann}},
      {5, request::SetUserComment{1, "hi"}},
      {6, request::ReplaceBans{{ban}}},
      {7, request::RaiseNextUserId{2}},
      {8, request::SaveChannel{channel(9, 8, "Orphan")}},
      {9, request::LoadState{}},
      {10, request::ListUsers{std::nullopt}},
      {11, request::GetUserProfile{1}},
      {12, request::RemoveChannel{4}},
      {13, request::LoadState{}},
      {14, request::SaveListener{1, 0, 0.25f}},
      {15, request::SaveListener{1, 0, std::numeric_limits<float>::infinity()}},
      {16, request::ListListeners{1}},
      {17, request::RemoveListener{1, 0}},
      {18, request::ListListeners{1}},
  });
  std::vector<std::string> args = {"--server"};
  args.insert(args.end(), config.begin(), config.end());
  const Outcome o = run_worker(plain(args), input);
  EXPECT_EQ(o.status, 0) << text(o.err);
  const auto replies = store_replies(o.out);
  ASSERT_EQ(replies.size(), 18u);
  // Replies come back one per request and in request order, so an index is the request id minus
  // one: replies[7] answers request 8.
  for (std::uint64_t i = 0; i < 18; ++i) EXPECT_EQ(replies[i].first, i + 1);
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 11, 13, 16}) {
    EXPECT_EQ(replies[i].second, ServerStoreReply(reply::Done{})) << i;
  }
  const auto* failed = std::get_if<reply::Failed>(&replies[7].second);
  ASSERT_NE(failed, nullptr);
  // Only the prefix is compared, because this function runs against both SQLite and PostgreSQL and
  // the rest of the text comes from the engine.
  EXPECT_TRUE(failed->message.starts_with("error returned from database: ")) << failed->message;
  // The link was requested as (4, 0) but reads back as (0, 4), with the smaller id first. Channel
  // 9 is absent because its save failed, and the final 2 is the value raised by request 7.
  StateSnapshot expected{{root, channel(4, 0, "Four")}, {{0, 4}}, {ban}, 2};
  EXPECT_EQ(replies[8].second, ServerStoreReply(reply::StateSnapshot{expected}));
  EXPECT_EQ(replies[9].second, ServerStoreReply(reply::Users{{ann}}));
  EXPECT_EQ(replies[10].second, ServerStoreReply(reply::UserProfile{"hi", ""}));
  // Request 12 removed channel 4, and its link to the root has to go with it without a separate
  // unlink request. The root and the ban stay.
  expected.channels.pop_back();
  expected.links.clear();
  EXPECT_EQ(replies[12].second, ServerStoreReply(reply::StateSnapshot{expected}));
  // An infinite volume is refused with the same message as an oversized history value. The listing
  // after it still shows 0.25, so the refused save did not overwrite the stored one.
  EXPECT_EQ(replies[14].second,
            ServerStoreReply(reply::Failed{"history message exceeds the storage limits"}));
  EXPECT_EQ(replies[15].second, ServerStoreReply(reply::Listeners{{{0, 0.25f}}}));
  EXPECT_EQ(replies[17].second, ServerStoreReply(reply::Listeners{}));
}

// The peak resident memory, in kB, of this process's running storage worker; -1 when none.
long worker_peak_kb() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code ec;
    // A process can exit, or deny access to its exe link, while the scan runs. The error_code
    // overload turns that into a skipped entry instead of an exception.
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || exe.filename() != "marvek-storage-worker") continue;
    std::ifstream status(entry.path() / "status");
    long ppid = -1, peak = -1;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) ppid = std::stol(line.substr(5));
      if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    }
    // Matching the parent id keeps out workers started by other test processes on the same
    // machine. The worker must still be alive when this runs, since its status entry disappears
    // once it has been reaped.
    if (ppid == ::getpid()) return peak;
  }
  return -1;
}

// Four values of 4 MiB: a read of all of them is refused before the worker holds them.
void expect_key_transparency_served(const std::vector<std::string>& config) {
  const auto key = [](int k) { return ipc::base64::encode(Bytes{static_cast<std::uint8_t>(k)}); };
  // Values travel as base64, so 4,194,304 raw bytes become 5,592,408 characters. Reading all four
  // together would mean more than 22 million characters in one reply.
  const std::string big = ipc::base64::encode(Bytes(4'194'304, 0x5A));
  Bytes input;
  for (std::uint64_t k = 1; k <= 4; ++k) {
    // Each value gets its own frame, so the writes stay within the limits and only the combined
    // reads that follow can exceed them.
    const Bytes frame = frames({{k, request::KtWrite{{KtEntry{key(static_cast<int>(k)), big}}}}});
    input.insert(input.end(), frame.begin(), frame.end());
  }
  const Bytes refused = frames({
      {5, request::KtGet{{key(1), key(2), key(3), key(4)}}},
      {6, request::KtScan{""}},
  });
  input.insert(input.end(), refused.begin(), refused.end());
  std::vector<std::string> args = {"--server"};
  args.insert(args.end(), config.begin(), config.end());
  VerifierProcess p(plain(args));
  ASSERT_TRUE(p.started());
  // Polls until n replies have arrived, for at most 600 rounds of 50 ms. Running out of rounds is
  // not reported here; the reply count asserted at the end catches it.
  const auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 600 && store_replies(p.out_so_far()).size() < n; ++i) {
      p.pump({}, false, 50ms);
    }
  };
  p.pump(input, false, 5s);
  // All six answers must be in before the measurement, or the refused reads might not have run
  // yet. The input is left open so that the worker is still there to be measured.
  wait_for(6);
  // The peak so far: the writes and the two refused reads, before any value is read back.
  const long peak = worker_peak_kb();
  // Writing an empty value deletes the key, which is why key 1 then reads back as nullopt. The
  // scan for key 4 returns that entry alone although key 9 ("CQ==") sorts after key 4 ("BA=="), so
  // its argument is a prefix and not a starting point.
  p.pump(frames({
             {7, request::KtWrite{{KtEntry{key(1), ""}, KtEntry{key(9), key(9)}}}},
             {8, request::KtGet{{key(1), key(9)}}},
             {9, request::KtScan{key(4)}},
         }),
         false, 1s);
  wait_for(9);
  p.close_input();
  p.pump({}, false, 20s);
  const Outcome o = p.finish(20s);
  EXPECT_EQ(o.status, 0) << text(o.err);
  const auto replies = store_replies(o.out);
  ASSERT_EQ(replies.size(), 9u);
  for (std::size_t i : {0, 1, 2, 3, 6}) {
    EXPECT_EQ(replies[i].second, ServerStoreReply(reply::Done{})) << i;
  }
  const ServerStoreReply limit = reply::Failed{"history message exceeds the storage limits"};
  EXPECT_EQ(replies[4].second, limit);
  EXPECT_EQ(replies[5].second, limit);
  EXPECT_EQ(replies[7].second, ServerStoreReply(reply::KtValues{{std::nullopt, key(9)}}));
  EXPECT_EQ(replies[8].second, ServerStoreReply(reply::KtEntries{{KtEntry{key(4), big}}}));
  // The lookup returns -1 when it finds no worker, and -1 would pass the upper bound below, so a
  // positive value is required first.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "kB at the worker's peak";
}

// One request of each history family through the real worker, on a store that already holds
// 100 rows of 1 MiB: the page of them that asks for u32::MAX bytes still fits its frame.
void expect_history_requests_served(const std::vector<std::string>& config,
                                    const server::DatabaseConfig& store) {
  {
    // Fills the store in this process with the case that writes the large rows. The inner scope
    // closes the database again before the worker opens the same one.
    auto db = server::open_server_database(store);
    ASSERT_TRUE(db) << db.error().debug();
    OversizedPagesAreTrimmed(*db);
  }
  const request::ReadPage all{"c", anchor::Latest{}, 10, {{0, kAllSeqs}}, 100'000};
  // Each request's place in the list is part of the test. Request 3 repeats the idempotency key of
  // request 2, request 6 edits a message that request 5 has just deleted, and request 24 lists the
  // access grants once the conversation and the account are both gone.
  const Bytes input = frames({
      {1, request::AppendHistory{message(1)}},
      {2, request::AppendHistory{keyed(2, "k", "h")}},
      {3, request::AppendHistory{keyed(3, "k", "h")}},
      {4, edit_of(1, 4)},
      {5, delete_of(2, 5, std::nullopt, 1)},
      {6, edit_of(2, 6)},
      {7, all},
      {8, request::SetReadMarker{"ann", "c", 6}},
      {9, request::ListReadMarkers{"ann"}},
      {10, request::RaiseHead{"live", 9}},
      {11, request::ListHeads{std::nullopt}},
      {12, request::AddDirect{"d", "ann", "bob"}},
      {13, request::SetAccess{"c", "ann", {{1, std::nullopt}}}},
      {14, request::ListDirects{std::nullopt}},
      {15, request::ListAccess{std::nullopt}},
      {16, request::SetRetention{"c", retention::Days{7}}},
      {17, request::ListRetention{std::nullopt}},
      {18, request::CountExpired{"c", 1'000'000}},
      {19, request::ExpireHistory{"c", 1'000'000, 5, 10}},
      {20, request::TombstoneAuthor{"ann", 1}},
      {21, request::ReadPage{"big", anchor::Latest{}, 100, {{0, kAllSeqs}}, 4294967295u}},
      {22, request::RemoveConversation{"c"}},
      {23, request::PurgeAccount{"ann"}},
      {24, request::ListAccess{std::nullopt}},
      {25, request::AppendHistory{message(kMaxSeq + 1)}},
  });
  std::vector<std::string> args = {"--server"};
  args.insert(args.end(), config.begin(), config.end());
  const Outcome o = run_worker(plain(args), input);
  EXPECT_EQ(o.status, 0) << text(o.err);
  const auto replies = store_replies(o.out);
  ASSERT_EQ(replies.size(), 25u);
  // Takes the one-based request id, unlike the plain indices used on replies, and returns a copy
  // of the reply.
  const auto answer = [&](std::size_t id) { return replies.at(id - 1).second; };
  const ServerStoreReply done = reply::Done{};
  for (std::size_t id : {4, 5, 8, 10, 12, 13, 16, 22, 23}) EXPECT_EQ(answer(id), done) << id;
  EXPECT_EQ(answer(1), ServerStoreReply(reply::Appended{1, false}));
  EXPECT_EQ(answer(2), ServerStoreReply(reply::Appended{2, false}));
  // The repeated key with the same body hash is answered with the sequence of the first append, 2,
  // and the duplicate flag, not with the 3 that was asked for.
  EXPECT_EQ(answer(3), ServerStoreReply(reply::Appended{2, true}));
  EXPECT_EQ(answer(6), ServerStoreReply(reply::NotFound{}));
  // The pointer goes into the replies vector itself, because answer() returns a temporary that
  // would not outlive the statement.
  const auto* listed = std::get_if<reply::Page>(&replies.at(6).second);
  ASSERT_NE(listed, nullptr);
  std::vector<HistoryRowKind> kinds;
  for (const auto& row : listed->rows) kinds.push_back(row.kind);
  // Rows 1 to 6 in order. The duplicate append at 3 and the refused edit at 6 store no message,
  // yet each uses up its sequence as a Void row, so the conversation has no gaps. The edit and the
  // deletion take 4 and 5 as rows of their own.
  EXPECT_EQ(kinds, (std::vector<HistoryRowKind>{HistoryRowKind::Ordinary, HistoryRowKind::Ordinary,
                                                HistoryRowKind::Void, HistoryRowKind::Daemon1,
                                                HistoryRowKind::Daemon2, HistoryRowKind::Void}));
  // An edit also changes the row it targets: row 1 now shows the new text. The deleted row 2 stays
  // in the page as an Ordinary row that carries its deletion time.
  EXPECT_EQ(listed->rows.at(0).content, "edited at 4");
  EXPECT_EQ(listed->rows.at(1).deleted_ms, 1005);
  EXPECT_EQ(answer(9), ServerStoreReply(reply::ReadMarkers{{{"c", 6}}}));
  EXPECT_EQ(answer(11), ServerStoreReply(reply::Heads{{{"big", 100}, {"c", 6}, {"live", 9}}}));
  EXPECT_EQ(answer(14), ServerStoreReply(reply::Directs{{{"d", "ann", "bob"}}}));
  EXPECT_EQ(answer(15), ServerStoreReply(reply::AccessGrants{{{"c", "ann", 1, std::nullopt}}}));
  EXPECT_EQ(answer(17), ServerStoreReply(reply::Retentions{{{"c", retention::Days{7}}}}));
  EXPECT_EQ(answer(18), ServerStoreReply(reply::Count{1}));
  EXPECT_EQ(answer(19), ServerStoreReply(reply::Count{1}));
  EXPECT_EQ(answer(20), ServerStoreReply(reply::Count{0}));
  const auto* big = std::get_if<reply::Page>(&replies.at(20).second);
  ASSERT_NE(big, nullptr) << "the page of 1 MiB rows was not answered";
  // The request allowed 100 rows and the largest possible byte count, so the cut to eight comes
  // from the worker's own limit on a reply. has_older tells the caller that there is more to
  // fetch.
  EXPECT_EQ(big->rows.size(), 8u);
  EXPECT_TRUE(big->has_older);
  EXPECT_EQ(answer(24), ServerStoreReply(reply::AccessGrants{}));
  EXPECT_EQ(answer(25),
            ServerStoreReply(reply::Failed{"history message exceeds the storage limits"}));
}

// A worker that keeps its input open: it has answered one CheckOperatorLock when this returns.
std::unique_ptr<VerifierProcess> serving_worker(std::vector<std::string> args) {
  auto p = std::make_unique<VerifierProcess>(plain(std::move(args)));
  EXPECT_TRUE(p->started());
  const Bytes check = frames({{77, request::CheckOperatorLock{}}});
  p->pump(check, false, 100ms);
  for (int i = 0; i < 200 && p->out_so_far().empty(); ++i) p->pump({}, false, 100ms);
  const auto replies = store_replies(p->out_so_far());
  EXPECT_EQ(replies.size(), 1u);
  if (replies.size() == 1) {
    EXPECT_EQ(replies[0], std::make_pair(std::uint64_t{77}, ServerStoreReply(reply::Done{})));
  }
  return p;
}

// The second and third workers around a first one that holds the lock.
void expect_lock_excludes(const std::vector<std::string>& config,
                          const std::function<void()>& untouched) {
  std::vector<std::string> args = {"--server", "--operator-lock"};
  args.insert(args.end(), config.begin(), config.end());
  auto first = serving_worker(args);

  // A worker that finds the lock taken doesn't exit with an error: it answers Held to each
  // request, even a plain LoadState, and ends normally when its input closes.
  const Outcome held = run_worker(plain(args), kThree);
  EXPECT_EQ(held.status, 0) << text(held.err);
  const auto replies = store_replies(held.out);
  ASSERT_EQ(replies.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i], std::make_pair(i + 1, ServerStoreReply(reply::Held{})));
  }
  // Runs while the first worker still holds the lock, so the caller can inspect the database at
  // that moment.
  untouched();

  std::vector<std::string> check = args;
  check.push_back("--check-database");
  // With --check-database there are no requests to answer, so the held lock shows up as exit
  // status 1 and a message on stderr instead.
  const Outcome refused = run_worker(plain(check));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(text(refused.err),
            "Error: \"another process (a running marvekd?) holds the database\"\n");

  // End of input is the worker's signal to stop. The process must be gone before the third one
  // starts, because its exit is what frees the lock.
  first->close_input();
  first->pump({}, false, 20s);
  const Outcome ended = first->finish(20s);
  EXPECT_EQ(ended.status, 0) << text(ended.err);

  const Outcome third = run_worker(plain(args), kThree);
  EXPECT_EQ(third.status, 0) << text(third.err);
  const auto served = store_replies(third.out);
  ASSERT_EQ(served.size(), 3u);
  EXPECT_EQ(served[0].second, ServerStoreReply(reply::StateSnapshot{}));
  EXPECT_EQ(served[1].second, ServerStoreReply(reply::Done{}));
}

TEST(ServerStoreSqlite, TheLoopOverPipes) {
  TempDir dir;
  const auto db = dir / "state.db";
  {
    // With no input the worker still opens and creates the database, then exits cleanly. The lock
    // file appears only when --operator-lock is given.
    const Outcome empty = run_worker(plain({"--server", "--database", db.string()}));
    EXPECT_EQ(empty.status, 0) << text(empty.err);
    EXPECT_TRUE(empty.out.empty());
    EXPECT_TRUE(std::filesystem::exists(db));
    EXPECT_FALSE(std::filesystem::exists(dir / "state.db.lock"));
  }
  {
    // Input that is never closed: a worker that read it would stall until killed.
    VerifierProcess p(plain({"--server", "--check-database", "--database", db.string()}));
    p.pump(kThree, false, 5s);
    const Outcome o = p.finish(20s);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << text(o.err);
    EXPECT_TRUE(o.out.empty());
  }
  Bytes input = kThree;
  // A fourth frame, with a length of 3 and three payload bytes, that the worker can't decode. It
  // must still deliver the answers to the three good frames before it gives up with status 1.
  for (int b : {0, 0, 0, 3, 3, 9, 35}) input.push_back(static_cast<std::uint8_t>(b));
  const Outcome o = run_worker(plain({"--server", "--database", db.string()}), input);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(text(o.err), "Error: Version(3)\n");
  const auto replies = store_replies(o.out);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], std::make_pair(std::uint64_t{1}, ServerStoreReply(reply::StateSnapshot{})));
  EXPECT_EQ(replies[1],
            std::make_pair(std::uint64_t{2},
                           ServerStoreReply(reply::Failed{"started without --operator-lock"})));
  EXPECT_EQ(replies[2].first, 3u);
}

TEST(ServerStoreSqlite, TheStateRequestsThroughTheWorker) {
  TempDir dir;
  expect_state_requests_served({"--database", (dir / "state.db").string()});
}

TEST(ServerStoreSqlite, TheHistoryRequestsThroughTheWorker) {
  TempDir dir;
  const auto db = dir / "state.db";
  expect_history_requests_served({"--database", db.string()}, {db, std::nullopt});
}

TEST(ServerStoreSqlite, KeyTransparencyThroughTheWorker) {
  TempDir dir;
  expect_key_transparency_served({"--database", (dir / "state.db").string()});
}

TEST(ServerStoreSqlite, TheOperatorLock) {
  TempDir dir;
  const auto db = dir / "state.db";
  {
    // The held worker is the first one here: it must not create the database.
    const int fd = ::open((dir / "state.db.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Closes the descriptor at the end of the block and so drops the lock, which the exclusion
    // test after it needs to be free.
    UniqueFd lock(fd);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome held =
        run_worker(plain({"--server", "--operator-lock", "--database", db.string()}), kThree);
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(store_replies(held.out).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(db));
  }
  expect_lock_excludes({"--database", db.string()}, [&] {});
  // An in-memory database, reachable only through a URL file, has no path for a lock file to sit
  // beside. The lock check must still answer Done, with nothing on stderr.
  std::ofstream(dir / "memory.url") << "sqlite::memory:\n";
  const Outcome memory = run_worker(
      plain({"--server", "--operator-lock", "--database-url-file", (dir / "memory.url").string()}),
      kThree);
  EXPECT_EQ(memory.status, 0);
  const auto replies = store_replies(memory.out);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1].second, ServerStoreReply(reply::Done{}));
  EXPECT_TRUE(memory.err.empty());
}

// One PostgreSQL server serves the whole suite, and each test gets a fresh database on it. Worker
// processes find that database through the URL file, while in-process code uses url_ directly.
class ServerStorePostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    server_ = test::PostgresServer::start(error).release();
    // A server that fails to start is only remembered here, and SetUp then reports the reason in
    // each test.
    if (server_ == nullptr) error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete server_;
    // The derived fixture below forms a second suite that inherits this pair, so they run again
    // for it and use the same static pointer.
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << *error_;
    static std::atomic<int> counter = 0;
    const std::string name = "server_" + std::to_string(++counter);
    std::string error;
    ASSERT_TRUE(server_->create_database(name, error)) << error;
    url_ = server_->url(name);
    std::ofstream(dir_ / "url") << url_ << "\n";
  }
  // Opens a connection of its own for each call, so what it sees is committed state, independent
  // of any worker or pool. The query has to return a single integer in its first column.
  std::int64_t count(const std::string& sql) {
    auto c = sql::PostgresConnection::connect(url_).value();
    return *sql::as_int(c->query(sql).value().at(0).at(0));
  }
  std::string url_file() const { return (dir_ / "url").string(); }
  static test::PostgresServer* server_;
  static std::string* error_;
  TempDir dir_;
  std::string url_;
};
test::PostgresServer* ServerStorePostgres::server_ = nullptr;
std::string* ServerStorePostgres::error_ = nullptr;

TEST_F(ServerStorePostgres, TwoWorkersMigratingAtOnceBothSucceed) {
  const auto args = plain({"--server", "--check-database", "--database-url-file", url_file()});
  Outcome a, b;
  std::thread other([&] { b = run_worker(args); });
  a = run_worker(args);
  // b is written by the other thread, so it may be read only after the join.
  other.join();
  EXPECT_EQ(a.status, 0) << text(a.err);
  EXPECT_EQ(b.status, 0) << text(b.err);
  // Six rows in total, not twelve: the worker that came second found the migrations already
  // applied and added none of its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM _marvekd_migrations WHERE success AND "
                  "length(checksum) = 48"),
            6);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT description) FROM _marvekd_migrations"), 6);
  // No advisory lock outlives the workers.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'"), 0);
  // Reopening applies nothing.
  const std::int64_t stamp = count("SELECT SUM(execution_time) FROM _marvekd_migrations");
  EXPECT_EQ(run_worker(args).status, 0);
  EXPECT_EQ(count("SELECT SUM(execution_time) FROM _marvekd_migrations"), stamp);
  EXPECT_EQ(count("SELECT COUNT(*) FROM _marvekd_migrations"), 6);
}

TEST_F(ServerStorePostgres, TheMigrationLockIsReleasedByTheSessionThatTookIt) {
  auto database = server::open_server_database({std::nullopt, url_});
  ASSERT_TRUE(database) << database.error().debug();
  // The pool keeps the migrating connection open: its session must hold no lock any more.
  EXPECT_EQ(database->pool().open_connections(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'"), 0);
  // Borrows a connection from the pool to show that it still works after the unlock and that the
  // migrated schema is there, with an empty channels table.
  auto lease = database->acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(*sql::as_int((*lease)->query("SELECT COUNT(*) FROM channels").value().at(0).at(0)), 0);
}

TEST_F(ServerStorePostgres, TheOperatorLockIsASessionLock) {
  // Exactly one advisory lock exists while the first worker serves: the refused second worker
  // leaves none behind.
  expect_lock_excludes({"--database-url-file", url_file()}, [&] {
    EXPECT_EQ(count("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'"), 1);
  });
  EXPECT_EQ(count("SELECT COUNT(*) FROM _marvekd_migrations"), 6);
}

TEST_F(ServerStorePostgres, TheStateRequestsThroughTheWorker) {
  expect_state_requests_served({"--database-url-file", url_file()});
}

TEST_F(ServerStorePostgres, TheHistoryRequestsThroughTheWorker) {
  expect_history_requests_served({"--database-url-file", url_file()}, {std::nullopt, url_});
}

TEST_F(ServerStorePostgres, KeyTransparencyThroughTheWorker) {
  expect_key_transparency_served({"--database-url-file", url_file()});
}

// The cases of the SQLite unit tests, on PostgreSQL.
class PostgresServerState : public ServerStorePostgres {
 protected:
  void SetUp() override {
    ServerStorePostgres::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // code would go on to open a database with an empty URL.
    if (HasFatalFailure()) return;
    auto opened = server::open_server_database({std::nullopt, url_});
    ASSERT_TRUE(opened) << opened.error().debug();
    database_.emplace(std::move(*opened));
  }
  // Optional because it can be opened only once SetUp knows the URL. It is destroyed with the
  // fixture after each test, before the suite's server is shut down.
  std::optional<server::ServerDatabase> database_;
};

// Turns each name in the shared case lists into a test that calls the function of that name with
// this fixture's database, so a case added to a list runs here without further edits.
#define MARVEK_POSTGRES_CASE(name) \
  TEST_F(PostgresServerState, name) { name(*database_); }
MARVEK_SERVER_STATE_CASES(MARVEK_POSTGRES_CASE)
MARVEK_SERVER_HISTORY_CASES(MARVEK_POSTGRES_CASE)
#undef MARVEK_POSTGRES_CASE

// Another client stores the same idempotency key between the store's lookup and its insert:
// PostgreSQL's unique index, not the lookup, refuses the second key, and the append fails.
TEST_F(PostgresServerState, TheUniqueIndexDecidesARacingAppend) {
  Outcome other;
  // append_history calls this hook after its lookup has found no such key and before its insert,
  // which makes the race happen on every run. The row uses sequence 1 while the append uses 2, so
  // the two can collide only on the idempotency key.
  const auto racing = [&] {
    // -X ignores any local psqlrc, and ON_ERROR_STOP makes a failed insert show up in the exit
    // status checked below.
    other = run_worker({"/usr/bin/psql", url_, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
                        "INSERT INTO history_messages (conversation, seq, kind, author_account, "
                        "author_name, format, content, sent_ms, idempotency_key, body_hash) "
                        "VALUES ('c', 1, 0, 'ann', 'Ann', 1, 'first', 5, 'k', 'h')"});
  };
  auto raced = server::append_history(*database_, keyed(2, "k", "h"), racing);
  EXPECT_EQ(other.status, 0) << text(other.err);
  ASSERT_FALSE(raced);
  EXPECT_TRUE(raced.error().message().starts_with("error returned from database: "))
      << raced.error().message();
  // The index name in the message proves which constraint refused the row, as opposed to some
  // other database error.
  EXPECT_NE(raced.error().message().find("history_idempotency"), std::string::npos)
      << raced.error().message();
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_messages"), 1);
  // Without the race the same append is a duplicate of the other client's row.
  EXPECT_EQ(server::append_history(*database_, keyed(2, "k", "h")).value(),
            ServerStoreReply(reply::Appended{1, true}));
}

}  // namespace
}  // namespace marvek::storage::testing
