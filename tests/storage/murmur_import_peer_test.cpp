// Import mode on a database that a real mumble-server wrote: the worker confines itself with the
// real Landlock before its reader opens the file, and every record it writes is a frame.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/landlock/import.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "worker_runs.hpp"

namespace marvek::storage::testing {
namespace {

using marvek::testing::TempDir;
using murmur::Failed;
using murmur::MurmurRecord;
using murmur::Notes;

std::vector<ipc::framing::DecodedFrame<MurmurRecord>> records(const Bytes& out) {
  std::vector<ipc::framing::DecodedFrame<MurmurRecord>> all;
  std::size_t at = 0;
  while (at + 4 <= out.size()) {
    const std::size_t n = (std::size_t{out[at]} << 24) | (std::size_t{out[at + 1]} << 16) |
                          (std::size_t{out[at + 2]} << 8) | out[at + 3];
    if (at + 4 + n > out.size()) break;
    auto frame = ipc::framing::decode_frame<MurmurRecord>(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(frame) << frame.error().debug();
    if (frame) all.push_back(std::move(*frame));
    at += 4 + n;
  }
  EXPECT_EQ(at, out.size()) << "a cut record frame";
  return all;
}

const Notes kNotice{{std::string(landlock::kConfinedNotice)}};

TEST(MurmurImport, TheConfinedReaderOpensARealMurmurDatabase) {
  std::string error;
  auto server = test::MumbleServer::start({}, error);
  ASSERT_TRUE(server) << error;
  server->stop();
  const std::string database = server->database_path();
  ASSERT_TRUE(std::filesystem::exists(database));
  const auto beside = std::distance(
      std::filesystem::directory_iterator(std::filesystem::path(database).parent_path()), {});

  const Outcome o = run_worker(plain({"--read-murmur", database, "--murmur-server-id", "7"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(text(o.err), "Error: \"the Murmur import is not built yet\"\n");
  const auto frames = records(o.out);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].request_id, 1u);
  EXPECT_EQ(frames[0].message, MurmurRecord{kNotice});
  EXPECT_EQ(frames[1].request_id, 2u);
  const auto* opened = std::get_if<Notes>(&frames[1].message.kind);
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->items.size(), 1u);
  EXPECT_TRUE(opened->items[0].starts_with("reader: opened the database (")) << opened->items[0];
  EXPECT_FALSE(opened->items[0].starts_with("reader: opened the database (0 "));
  EXPECT_TRUE(opened->items[0].ends_with(" tables) for virtual server 7")) << opened->items[0];
  EXPECT_EQ(frames[2].request_id, 3u);
  EXPECT_EQ(frames[2].message, MurmurRecord{Failed{"the Murmur import is not built yet"}});
  // The reader left nothing beside the file.
  EXPECT_EQ(
      std::distance(
          std::filesystem::directory_iterator(std::filesystem::path(database).parent_path()), {}),
      beside);
}

TEST(MurmurImport, AMissingFileEndsWithTheReadersError) {
  TempDir dir;
  const Outcome o = run_worker(plain({"--read-murmur", (dir / "missing.sqlite").string()}));
  EXPECT_EQ(o.status, 1);
  const std::string failure = "error returned from database: (14) unable to open database file";
  EXPECT_EQ(text(o.err), "Error: \"" + failure + "\"\n");
  const auto frames = records(o.out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].message, MurmurRecord{kNotice});
  EXPECT_EQ(frames[1].request_id, 2u);
  EXPECT_EQ(frames[1].message, MurmurRecord{Failed{failure}});
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));
}

}  // namespace
}  // namespace marvek::storage::testing
