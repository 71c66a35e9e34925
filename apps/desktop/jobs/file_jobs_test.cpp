/*
 * Checks the file jobs on real files in temporary folders, with sizes, names and modification
 * times placed at the edges of each rule. The staging tests pass their own `now` and set file
 * times relative to it, so nothing has to wait. Pruning reports no result, so it is judged by
 * which entries are left afterwards. The copying half of the move test needs a second file system
 * and is skipped where /dev/shm is absent.
 */
#include "jobs/file_jobs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "support/temp_dir.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every byte is 'x', so contents read back show the length: three bytes give "xxx".
void write_bytes(const fs::path& path, std::size_t n) {
  std::ofstream out(path, std::ios::binary);
  const std::string chunk(n, 'x');
  out << chunk;
}

std::string file_contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// AT_SYMLINK_NOFOLLOW sets the time of a link itself, not of its target. Fractions of a second are
// dropped. A failed assertion here is recorded but ends only this helper, not the calling test.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point at) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch());
  const timespec times[2] = {{s.count(), 0}, {s.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(ReadLimitedFile, TheLimitIsExactAndAFifoFailsAtOnce) {
  marvek::testing::TempDir dir;
  // The three sizes take three paths: accepted, refused by the job's own check at one byte over,
  // and refused by the bounded reader at 100 bytes over.
  write_bytes(dir / "full", services::kAttachmentReadLimit);
  write_bytes(dir / "over", services::kAttachmentReadLimit + 1);
  write_bytes(dir / "far-over", services::kAttachmentReadLimit + 100);
  auto full = services::read_limited_file(dir / "full");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), services::kAttachmentReadLimit);
  EXPECT_EQ(services::read_limited_file(dir / "over").error(), "it is larger than 8 MB");
  EXPECT_EQ(services::read_limited_file(dir / "far-over").error(), "it is larger than 8 MB");

  // Nothing opens the FIFO for writing, so an ordinary blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(services::read_limited_file(dir / "fifo").error(),
            "cannot read it: it is not a regular file");
  // Only the prefix is compared, because the rest is the text of the underlying error.
  EXPECT_TRUE(services::read_limited_file(dir / "missing").error().starts_with("cannot read it: "));
}

TEST(WriteStagedFile, WritesPrivatelyAndPrunesOnlyOldStagedFiles) {
  marvek::testing::TempDir dir;
  const fs::path offers = dir / "offers";
  fs::create_directory(offers);
  // The folder starts open to everyone, so the later owner-only check proves that an existing
  // folder is tightened, not just that a new one is created private.
  fs::permissions(offers, fs::perms::all);
  const auto now = std::chrono::system_clock::now();
  const fs::path old = offers / "100-1";
  const fs::path young = offers / "100-2";
  const fs::path unrelated = offers / "notes.txt";
  const fs::path outside = dir / "outside";
  write_bytes(old, 1);
  write_bytes(young, 1);
  write_bytes(unrelated, 1);
  write_bytes(outside, 1);
  fs::create_symlink(outside, offers / "100-3");
  // Around the 25 h cutoff, one second past it must go and 24 h must stay.
  set_mtime(old, now - 25h - 1s);
  set_mtime(young, now - 24h);
  // From here on the entries are 48 h old, well past the cutoff. Each survives for another reason:
  // its name, its place outside the folder, or not being a regular file.
  set_mtime(unrelated, now - 48h);
  set_mtime(outside, now - 48h);
  set_mtime(offers / "100-3", now - 48h);
  fs::create_directory(offers / "100-4");
  set_mtime(offers / "100-4", now - 48h);

  const fs::path staged = offers / "200-7";
  ASSERT_TRUE(attachments::write_staged_file(staged, Bytes{'h', 'i'}, now));
  EXPECT_EQ(file_contents(staged), "hi");
  EXPECT_EQ(fs::status(staged).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(offers).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::is_symlink(offers / "100-3"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(offers / "100-4"));

  // Replacing contents, and never writing through a link at the staged path.
  ASSERT_TRUE(attachments::write_staged_file(staged, Bytes{'!'}, now));
  // One byte written over two shows the truncation; without it the file would read "!i".
  EXPECT_EQ(file_contents(staged), "!");
  // The name is a valid staged name, so the refusal comes from opening the link, and the target
  // keeps its single byte.
  auto through_link = attachments::write_staged_file(offers / "100-3", Bytes{'x'}, now);
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error().starts_with("cannot write " + (offers / "100-3").string()));
  EXPECT_EQ(file_contents(outside), "x");
}

TEST(WriteStagedFile, OtherFoldersAreNeverPruned) {
  marvek::testing::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  // Name and age both qualify this file for pruning; only the folder's name, which is not
  // "offers", keeps it.
  write_bytes(dir / "100-1", 1);
  set_mtime(dir / "100-1", now - 48h);
  ASSERT_TRUE(attachments::write_staged_file(dir / "100-2", Bytes{1}, now));
  EXPECT_TRUE(fs::exists(dir / "100-1"));
  EXPECT_EQ(attachments::write_staged_file("100-2", Bytes{1}, now).error(), "no staging folder");
  EXPECT_TRUE(attachments::is_staged_name("12-0"));
  EXPECT_FALSE(attachments::is_staged_name("12-"));
  EXPECT_FALSE(attachments::is_staged_name("-1"));
  EXPECT_FALSE(attachments::is_staged_name("1-2-3"));
}

TEST(MoveIntoPlace, RenamesCopiesAcrossFileSystemsAndNeverReplaces) {
  marvek::testing::TempDir disk;
  // Within one file system: a rename.
  write_bytes(disk / "a", 3);
  ASSERT_TRUE(transfer::move_into_place(disk / "a", disk / "b"));
  EXPECT_FALSE(fs::exists(disk / "a"));
  EXPECT_EQ(file_contents(disk / "b"), "xxx");

  // An existing destination stays.
  write_bytes(disk / "c", 1);
  // The rename finds `b` taken and the job returns at once, so the source `c` must remain as well.
  auto kept = transfer::move_into_place(disk / "c", disk / "b");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(file_contents(disk / "b"), "xxx");
  EXPECT_TRUE(fs::exists(disk / "c"));

  // The checks above have already run when the skip is reached; only those that need a second file
  // system are left out.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
  marvek::testing::TempDir shm("/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  std::ofstream(shm / "download") << "bytes across";
  // When the two folders lie on different file systems the rename cannot work, so the bytes are
  // copied and the source is then unlinked.
  ASSERT_TRUE(transfer::move_into_place(shm / "download", disk / "saved"));
  EXPECT_EQ(file_contents(disk / "saved"), "bytes across");
  EXPECT_FALSE(fs::exists(shm / "download"));

  std::ofstream(shm / "second") << "other";
  // Whichever step meets the existing file, the rename or the exclusive open, the caller gets the
  // same error kind and keeps the source.
  auto refused = transfer::move_into_place(shm / "second", disk / "saved");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(file_contents(disk / "saved"), "bytes across");
  EXPECT_TRUE(fs::exists(shm / "second"));
}

}  // namespace
}  // namespace marvek::desktop
