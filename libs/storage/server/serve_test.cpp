/*
 * Runs the server mode in-process, with unlinked temporary files in place of the worker's three
 * descriptors. A test encodes its requests into one byte string, serve() runs until that input
 * ends or an error stops it, and the replies are then read back from the output file. A stub
 * stands in for the real operations, so each request type triggers one chosen outcome: a write, a
 * reply that cannot be framed, an error or NotFound. The tests compare the result, the replies in
 * order, and what was left on disk.
 */
#include "storage/server/serve.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/fd.hpp"
#include "storage/sql/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::server {
namespace {

using namespace ipc::server;
using marvek::testing::TempDir;
using FrameKind = ipc::WorkerFrameError::Kind;

// RaiseNextUserId writes a row; GetUserProfile answers 16 MiB of valid text; RemoveUser fails.
class Stub final : public StoreOperations {
 public:
  // The request type alone picks the outcome. Types without a branch get NotFound, which shows
  // that the loop passed them on and went on serving.
  Result<ServerStoreReply, StorageError> handle(ServerDatabase& database,
                                                const ServerStoreRequest& request) override {
    if (const auto* raise = std::get_if<request::RaiseNextUserId>(&request)) {
      // The lease lasts until the end of this block, so the connection is back in the pool before
      // the loop asks for the next request.
      auto lease = MARVEK_TRY(database.acquire());
      const sql::Value params[] = {std::int64_t{raise->value}};
      // This upsert overwrites the stored number even with a smaller one, so the value read
      // afterwards tells which write came last.
      MARVEK_TRY(lease
                     ->execute("INSERT INTO server_meta (key, value) VALUES ('next_user_id', $1) "
                               "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                               params)
                     .map_error([](sql::SqlError e) { return StorageError::sql(std::move(e)); }));
      return ServerStoreReply(reply::Done{});
    }
    if (std::holds_alternative<request::GetUserProfile>(request)) {
      return ServerStoreReply(
          reply::UserProfile{std::string(8 << 20, 'c'), std::string(8 << 20, 't')});
    }
    if (std::holds_alternative<request::ListDirects>(request)) {
      // The byte 0xff cannot occur in UTF-8, so the record is built without trouble and fails when
      // the reply is encoded.
      return ServerStoreReply(reply::Directs{{DirectRecord{"\xff", "a", "b"}}});
    }
    if (std::holds_alternative<request::RemoveUser>(request)) {
      return fail(StorageError::invalid_message());
    }
    return ServerStoreReply(reply::NotFound{});
  }
};

// The name is unlinked at once, and the open descriptor keeps the file alive until UniqueFd closes
// it. The offset goes back to the start because writing the content left it at the end, where a
// reader would see no input.
UniqueFd temp_file(const Bytes& content = {}) {
  char name[] = "/tmp/serve-test-XXXXXX";
  const int fd = ::mkostemp(name, O_CLOEXEC);
  ::unlink(name);
  EXPECT_TRUE(write_all(fd, content));
  ::lseek(fd, 0, SEEK_SET);
  return UniqueFd(fd);
}

// Joins the encoded requests back to back, as they would arrive on a stream. Ids are taken as
// given, so a test can repeat them or put them out of order.
Bytes frames(std::initializer_list<std::pair<std::uint64_t, ServerStoreRequest>> requests) {
  Bytes out;
  for (const auto& [id, request] : requests) {
    const Bytes frame = encode_store_request(id, request).value();
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

struct Run {
  Result<void, ServeError> result;
  std::vector<std::pair<std::uint64_t, ServerStoreReply>> replies;
  std::string errors;
};

// Nothing runs in parallel: the whole input is written beforehand and the replies are read after
// the mode has returned. A regular file reports its end once the last frame is read, and that is
// what stops the loop.
Run serve(const ServeOptions& options, const Bytes& input) {
  Stub stub;
  auto in = temp_file(input), out = temp_file(), err = temp_file();
  Run run{serve_server_state(options, stub, ServeIo{in.get(), out.get(), err.get()}), {}, {}};
  ::lseek(out.get(), 0, SEEK_SET);
  // Gives the frame reader the read_some member it calls, backed by the output descriptor.
  struct Source {
    int fd;
    Result<std::size_t, IoError> read_some(std::span<std::uint8_t> b) {
      return marvek::read_some(fd, b);
    }
  } source{out.get()};
  for (;;) {
    auto reply = ipc::framing::read_frame_or_end(source, kStoreFrameLimit + 1);
    // Stops at the end of the file and also at a frame that cannot be read, so a damaged reply
    // shows up as a missing one in the tests' counts.
    if (!reply || !*reply) break;
    auto decoded = decode_store_reply(**reply);
    EXPECT_TRUE(decoded);
    if (decoded) run.replies.emplace_back(decoded->request_id, std::move(decoded->message));
  }
  ::lseek(err.get(), 0, SEEK_SET);
  char buffer[4096];
  // One read takes at most 4096 bytes of the error text; an empty file gives 0 and leaves errors
  // empty.
  const auto n = ::read(err.get(), buffer, sizeof buffer);
  if (n > 0) run.errors.assign(buffer, static_cast<std::size_t>(n));
  return run;
}

// Opens its own connection to the file, so it sees what was really stored and not the worker's
// view. The row must exist, since at(0) throws on an empty result.
std::int64_t next_user_id(const std::filesystem::path& db) {
  sql::SqliteOptions options;
  options.path = db;
  auto c = sql::SqliteConnection::open(options).value();
  return *sql::as_int(
      c->query("SELECT value FROM server_meta WHERE key = 'next_user_id'").value().at(0).at(0));
}

// Six requests mix failures with successes, and each must get its own reply under its own id. Id 5
// is used twice and the ids do not rise, so the replies follow the order of the input and not the
// numbers.
TEST(ServeServerState, RepliesInOrderAndFailedDoesNotEndTheLoop) {
  TempDir dir;
  const auto db = dir / "state.db";
  const auto run =
      serve({db, std::nullopt, false, false}, frames({{5, request::RemoveUser{1}},
                                                      {5, request::RaiseNextUserId{9}},
                                                      {1, request::GetUserProfile{1}},
                                                      {2, request::CheckOperatorLock{}},
                                                      {6, request::ListDirects{}},
                                                      {3, request::ListHeads{}}}));
  ASSERT_TRUE(run.result) << run.result.error().debug();
  ASSERT_EQ(run.replies.size(), 6u);
  EXPECT_EQ(
      run.replies[0],
      std::make_pair(std::uint64_t{5}, ServerStoreReply(reply::Failed{"history message exceeds the "
                                                                      "storage limits"})));
  EXPECT_EQ(run.replies[1], std::make_pair(std::uint64_t{5}, ServerStoreReply(reply::Done{})));
  // 16 MiB of valid profile cannot travel in a frame: that request fails, the next is answered.
  EXPECT_EQ(run.replies[2].first, 1u);
  EXPECT_EQ(run.replies[2].second,
            ServerStoreReply(reply::Failed{"history message exceeds the storage limits"}));
  EXPECT_EQ(run.replies[3].second,
            ServerStoreReply(reply::Failed{"started without --operator-lock"}));
  // A stored text that is not UTF-8 cannot be sent either.
  EXPECT_EQ(
      run.replies[4],
      std::make_pair(std::uint64_t{6}, ServerStoreReply(reply::Failed{"history message exceeds the "
                                                                      "storage limits"})));
  EXPECT_EQ(run.replies[5], std::make_pair(std::uint64_t{3}, ServerStoreReply(reply::NotFound{})));
  // The write made by the second request stands although its neighbours failed.
  EXPECT_EQ(next_user_id(db), 9);
  EXPECT_FALSE(std::filesystem::exists(dir / "state.db.lock"));  // not asked for
}

// Three good requests come before the bad bytes. Their replies and writes must be kept: the loop
// answers each frame before it reads the next, so the error comes up after the third reply.
TEST(ServeServerState, ABadFrameEndsTheLoopAfterTheAnsweredOnes) {
  TempDir dir;
  const auto db = dir / "state.db";
  Bytes input = frames({{1, request::RaiseNextUserId{1}},
                        {2, request::RaiseNextUserId{2}},
                        {3, request::RaiseNextUserId{3}}});
  // These bytes are read as a fourth frame and refused for its version, so the loop ends with a
  // Frame error instead of a normal end of input.
  for (int b : {0, 0, 0, 3, 3, 4, 35}) input.push_back(static_cast<std::uint8_t>(b));
  const auto run = serve({db, std::nullopt, false, true}, input);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind(), ServeError::Kind::Frame);
  EXPECT_EQ(run.result.error().frame_error().kind(), FrameKind::Version);
  ASSERT_EQ(run.replies.size(), 3u);
  EXPECT_EQ(run.replies[2].first, 3u);
  // The writes were 1, 2 and 3 in that order, so 3 shows that the last good request ran.
  EXPECT_EQ(next_user_id(db), 3);
}

TEST(ServeServerState, CheckDatabaseReadsNothingAndEmptyInputEndsCleanly) {
  TempDir dir;
  // A request is waiting in the input, yet no reply comes, because the check returns right after
  // the open. The file exists afterwards, so the check creates a missing database.
  const auto check =
      serve({dir / "a.db", std::nullopt, true, false}, frames({{1, request::CheckOperatorLock{}}}));
  ASSERT_TRUE(check.result);
  EXPECT_TRUE(check.replies.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "a.db"));
  const auto empty = serve({dir / "b.db", std::nullopt, false, false}, {});
  ASSERT_TRUE(empty.result);
  EXPECT_TRUE(empty.replies.empty());
}

TEST(ServeServerState, Configuration) {
  TempDir dir;
  // The newline at the end must be trimmed for this URL to be accepted.
  std::ofstream(dir / "memory.url") << "sqlite::memory:\n";
  std::ofstream(dir / "other.url") << "mysql://x/y";
  std::ofstream(dir / "shout.url") << "SQLITE:/x";
  std::ofstream(dir / "half.url") << "postgres:x";
  {
    // In memory: no lock file to take, yet the lock was asked for.
    const auto run = serve({std::nullopt, dir / "memory.url", false, true},
                           frames({{4, request::CheckOperatorLock{}}}));
    ASSERT_TRUE(run.result) << run.result.error().debug();
    ASSERT_EQ(run.replies.size(), 1u);
    // Done rather than Failed means the lock counts as requested, even with no file behind it.
    EXPECT_EQ(run.replies[0].second, ServerStoreReply(reply::Done{}));
    EXPECT_TRUE(run.errors.empty());
  }
  for (const char* name : {"other.url", "shout.url", "half.url"}) {
    // With the lock asked for, the lock step sees the configuration before the database is opened.
    // Both settings must still report the same message.
    for (bool lock : {false, true}) {
      const auto run = serve({std::nullopt, dir / name, false, lock}, {});
      ASSERT_FALSE(run.result) << name;
      EXPECT_EQ(run.result.error().message(),
                "expected a sqlite:, postgres:, or postgresql: database URL")
          << name;
    }
  }
  for (bool lock : {false, true}) {
    const auto both = serve({dir / "x.db", dir / "memory.url", false, lock}, {});
    ASSERT_FALSE(both.result);
    EXPECT_EQ(both.result.error().message(), "select exactly one database configuration");
    const auto neither = serve({std::nullopt, std::nullopt, false, lock}, {});
    ASSERT_FALSE(neither.result);
    EXPECT_EQ(neither.result.error().kind(), ServeError::Kind::Selection);
  }
  // A refused selection must not create the database that its path names.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.db"));
  // The URL file is read before anything is opened, so its absence is an Io error and not a
  // Storage one.
  const auto missing = serve({std::nullopt, dir / "absent.url", false, false}, {});
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error().kind(), ServeError::Kind::Io);
}

}  // namespace
}  // namespace marvek::storage::server
