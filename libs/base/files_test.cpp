/*
 * Runs the file layer against real files. Each fixture test gets a new folder of its own under the
 * system's temporary folder, removed afterwards, and results are checked with plain streams, stat
 * and directory listings. The listings reveal leftover temporary files; modes, inodes and time
 * stamps reveal whether a file was replaced. Closing is tried on a local gate and, for the shared
 * one, in a child process, so that other tests can still write.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using namespace marvek;
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "marvek-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Directory order is unspecified, so the names are sorted. Comparing the whole list also catches
  // any extra file.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReadsUpToTheLimitAndNoFurther) {
  const fs::path file = dir_ / "settings.json";
  put(file, "0123456789");
  EXPECT_EQ(as_text(*files::read_limited(file, 10)), "0123456789");
  // With limit 9 the buffer stops at ten bytes, and the ten-byte file fills it, which proves it
  // too long.
  EXPECT_EQ(files::read_limited(file, 9).error(),
            IoError(IoErrorKind::Other, "configuration exceeds its size limit"));
  EXPECT_EQ(as_text(*files::read_limited(file, 1 << 20)), "0123456789");
  put(file, "");
  // Even with limit 0 the buffer has one byte, so the read can report the end of the file.
  EXPECT_TRUE(files::read_limited(file, 0)->empty());

  EXPECT_EQ(files::read_limited(dir_ / "missing", 10).error().kind(), IoErrorKind::NotFound);
  // The explicit length 3 keeps the NUL and the b; without it the string would end after the a.
  EXPECT_EQ(files::read_limited(std::string("a\0b", 3), 10).error(),
            IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  // A file whose size the system does not know in advance is still bounded.
  EXPECT_EQ(files::read_limited("/proc/self/status", 8).error().message(),
            "configuration exceeds its size limit");
}

TEST_F(FilesTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  // A FIFO without a writer would hang a blocking open; a device would never end.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const IoError refused(IoErrorKind::Other, "it is not a regular file");
  EXPECT_EQ(files::read_limited(dir_ / "fifo", 10).error(), refused);
  EXPECT_EQ(files::read_limited("/dev/zero", 10).error(), refused);
  // A folder can be opened read-only without error, so it is the file type check that refuses it.
  EXPECT_EQ(files::read_limited(dir_, 10).error(), refused);
  // A link to a regular file is followed.
  put(dir_ / "target", "abc");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_EQ(as_text(*files::read_limited(dir_ / "link", 3)), "abc");
}

TEST_F(FilesTest, WriteAtomicReplacesTheFileWhole) {
  const fs::path file = dir_ / "settings.json";
  put(file, "old content that is longer");
  ::chmod(file.c_str(), 0444);
  // Rename needs write permission on the folder, not on the target, so the 0444 mode does not stop
  // it. The result has the temporary file's mode, not the old one.
  ASSERT_TRUE(files::write_atomic(file, as_bytes("new")));
  EXPECT_EQ(contents(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});

  ASSERT_TRUE(files::write_atomic(dir_ / "fresh", as_bytes("")));
  EXPECT_EQ(contents(dir_ / "fresh"), "");
}

TEST_F(FilesTest, AFailedWriteLeavesNoTemporaryFile) {
  // A file cannot be renamed over a folder. The temporary file has been written by then, so this
  // reaches the clean-up after a failed rename.
  fs::create_directory(dir_ / "target.json");
  auto status = files::write_atomic(dir_ / "target.json", as_bytes("x"));
  ASSERT_FALSE(status);
  // A nonzero number shows that the error came from the system and not from the layer's own
  // checks.
  EXPECT_NE(status.error().os_error(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"target.json"});

  // Here the failure comes earlier: the temporary file cannot be opened because its folder is
  // missing.
  EXPECT_EQ(files::write_atomic(dir_ / "no" / "such.json", as_bytes("x")).error().kind(),
            IoErrorKind::NotFound);
}

TEST_F(FilesTest, WriteNewNeverReplacesAFile) {
  const fs::path file = dir_ / "voice-quality.json";
  ASSERT_TRUE(files::write_new(file, as_bytes("first")));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The link meets the existing name and the call still succeeds; the first content must stay.
  ASSERT_TRUE(files::write_new(file, as_bytes("second")));
  EXPECT_EQ(contents(file), "first");
  // Covers both calls: the temporary name has to go whether or not the link was made.
  EXPECT_EQ(names(), std::vector<std::string>{"voice-quality.json"});
}

TEST_F(FilesTest, UnchangedContentIsNotWrittenAgain) {
  const fs::path file = dir_ / "settings.json";
  ASSERT_TRUE(files::write_if_changed(file, as_bytes("{\"a\": 1}")));
  // An old time stamp shows whether the file was replaced.
  const timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  struct stat st {};
  ino_t inode = 0;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  inode = st.st_ino;
  ASSERT_TRUE(files::write_if_changed(file, as_bytes("{\"a\": 1}")));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000);
  // A replacement would bring in the temporary file's inode, so an equal inode shows that no
  // rename took place.
  EXPECT_EQ(st.st_ino, inode);
  // A prefix of the longer file is new content.
  ASSERT_TRUE(files::write_if_changed(file, as_bytes("{\"a\"")));
  EXPECT_EQ(contents(file), "{\"a\"");
}

TEST_F(FilesTest, DataFilesCreateTheirFolderButNotForAnEmptyObject) {
  const fs::path folder = dir_ / "state" / "marvek";
  ASSERT_TRUE(files::save_data_file(folder, "channels.json", as_bytes("{}")));
  // Looks at the upper folder, so it also shows that no parent was created.
  EXPECT_FALSE(fs::exists(dir_ / "state"));

  ASSERT_TRUE(files::save_data_file(folder, "channels.json", as_bytes("{\"x\": 1}")));
  EXPECT_EQ(contents(folder / "channels.json"), "{\"x\": 1}");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only the last folder gets a chmod. This parent has its mode from mkdir alone, so the check
  // relies on a umask that leaves the owner's bits.
  ASSERT_EQ(::stat((dir_ / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Over an existing file, "{}" is content like any other.
  ASSERT_TRUE(files::save_data_file(folder, "channels.json", as_bytes("{}")));
  EXPECT_EQ(contents(folder / "channels.json"), "{}");
}

TEST_F(FilesTest, PrivateFoldersGetMode0700AndParentsKeepTheirs) {
  fs::create_directory(dir_ / "existing");
  ::chmod((dir_ / "existing").c_str(), 0755);
  // The trailing slash adds a step: the parent of "b/" is "b", which the recursion creates, and
  // the repeated mkdir of "b/" then meets EEXIST and counts as success.
  ASSERT_TRUE(files::ensure_private_dir(dir_ / "existing" / "a" / "b/"));
  struct stat st {};
  for (const char* name : {"existing/a", "existing/a/b"}) {
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
  }
  ASSERT_EQ(::stat((dir_ / "existing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // An existing folder is made private too.
  ASSERT_TRUE(files::ensure_private_dir(dir_ / "existing"));
  ASSERT_EQ(::stat((dir_ / "existing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  put(dir_ / "file", "x");
  // mkdir reports EEXIST for the file as well, so the refusal comes from the folder check. The
  // mode test below shows that it comes before the chmod.
  EXPECT_FALSE(files::ensure_private_dir(dir_ / "file"));
  ASSERT_EQ(::stat((dir_ / "file").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0777, 0700u);
}

TEST_F(FilesTest, RenameNoReplaceKeepsAnExistingDestination) {
  put(dir_ / "a", "a");
  put(dir_ / "b", "b");
  EXPECT_EQ(files::rename_no_replace(dir_ / "a", dir_ / "b").error().kind(),
            IoErrorKind::AlreadyExists);
  EXPECT_EQ(contents(dir_ / "a"), "a");
  EXPECT_EQ(contents(dir_ / "b"), "b");
  // An empty folder is a destination too, which a plain rename would replace.
  fs::create_directory(dir_ / "d1");
  fs::create_directory(dir_ / "d2");
  EXPECT_FALSE(files::rename_no_replace(dir_ / "d1", dir_ / "d2"));
  // A free name, to show that the refusals above come from the destination and not from renaming
  // as such.
  ASSERT_TRUE(files::rename_no_replace(dir_ / "a", dir_ / "c"));
  EXPECT_EQ(contents(dir_ / "c"), "a");
}

TEST_F(FilesTest, RemoveTreeNeverFollowsLinks) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "kept");
  put(outside / "kept" / "file", "keep me");
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  put(tree / "sub" / "deeper" / "f", "x");
  // One link lies deep in the tree and the other is itself the path to remove, so both the
  // recursive unlink and the first unlink of remove_tree are tried.
  fs::create_directory_symlink(outside, tree / "sub" / "link");
  fs::create_directory_symlink(outside, dir_ / "top-link");

  ASSERT_TRUE(files::remove_tree(tree));
  ASSERT_TRUE(files::remove_tree(dir_ / "top-link"));
  EXPECT_FALSE(fs::exists(tree));
  // is_symlink looks at the entry itself, whereas exists would follow the link and answer for its
  // target.
  EXPECT_FALSE(fs::is_symlink(dir_ / "top-link"));
  EXPECT_EQ(contents(outside / "kept" / "file"), "keep me");
  EXPECT_EQ(files::remove_tree(dir_ / "missing").error().kind(), IoErrorKind::NotFound);
}

TEST_F(FilesTest, TheProcessGateClosesForGood) {
  // The process gate never reopens, so it is closed in a child process.
  const fs::path file = dir_ / "a";
  // The exit code names the step that failed: 2 for the write before closing, 3 for a write
  // accepted afterwards, 4 for a gate that still opens. _Exit skips destructors, so the child does
  // not remove the folder that the parent checks below. The message printed to stderr is matched
  // as well.
  EXPECT_EXIT(
      {
        if (!files::write_atomic(file, as_bytes("before"))) std::_Exit(2);
        files::close_save_gate();
        auto late = files::write_atomic(file, as_bytes("after"));
        auto fresh = files::write_new(dir_ / "b", as_bytes("after"));
        if (late || fresh) std::_Exit(3);
        std::fputs(late.error().message().c_str(), stderr);
        std::_Exit(files::save_gate() ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "Marvek is quitting and saves no more files");
  // Parent and child share the folder on disk, so the child's first write is visible here.
  EXPECT_EQ(contents(file), "before");
  EXPECT_FALSE(fs::exists(dir_ / "b"));
}

TEST(Files, TemporaryNamesReplaceTheExtension) {
  EXPECT_EQ(files::temporary_path("/p/settings.json", "U"), "/p/settings.U.tmp");
  // Without an extension the token is simply appended, with its dot supplied by replace_extension.
  EXPECT_EQ(files::temporary_path("/p/lock", "U"), "/p/lock.U.tmp");
  // A leading dot does not start an extension, so the whole hidden name is kept.
  EXPECT_EQ(files::temporary_path("/p/.hidden", "U"), "/p/.hidden.U.tmp");
}

TEST_F(FilesTest, AClosedGateRefusesEveryWrite) {
  // A gate of its own leaves the process gate open for the other tests.
  files::SaveGate gate;
  ASSERT_TRUE(files::write_atomic(dir_ / "a", as_bytes("1"), gate));
  gate.close();
  EXPECT_EQ(files::write_atomic(dir_ / "a", as_bytes("2"), gate).error(),
            IoError(IoErrorKind::Other, "Marvek is quitting and saves no more files"));
  // The refusal comes before any file is touched, so the earlier content remains.
  EXPECT_EQ(contents(dir_ / "a"), "1");
}

}  // namespace
