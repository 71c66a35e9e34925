#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using namespace marvek;
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(files::read_limited(file, 9).error(),
            IoError(IoErrorKind::Other, "configuration exceeds its size limit"));
  EXPECT_EQ(as_text(*files::read_limited(file, 1 << 20)), "0123456789");
  put(file, "");
  EXPECT_TRUE(files::read_limited(file, 0)->empty());

  EXPECT_EQ(files::read_limited(dir_ / "missing", 10).error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(files::read_limited(std::string("a\0b", 3), 10).error(),
            IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  // A file whose size the system does not know in advance is still bounded.
  EXPECT_EQ(files::read_limited("/proc/self/status", 8).error().message(),
            "configuration exceeds its size limit");
}

TEST_F(FilesTest, WriteAtomicReplacesTheFileWhole) {
  const fs::path file = dir_ / "settings.json";
  put(file, "old content that is longer");
  ::chmod(file.c_str(), 0444);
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
  fs::create_directory(dir_ / "target.json");
  auto status = files::write_atomic(dir_ / "target.json", as_bytes("x"));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().os_error(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"target.json"});

  EXPECT_EQ(files::write_atomic(dir_ / "no" / "such.json", as_bytes("x")).error().kind(),
            IoErrorKind::NotFound);
}

TEST(Files, TemporaryNamesReplaceTheExtension) {
  EXPECT_EQ(files::temporary_path("/p/settings.json", "U"), "/p/settings.U.tmp");
  EXPECT_EQ(files::temporary_path("/p/lock", "U"), "/p/lock.U.tmp");
  EXPECT_EQ(files::temporary_path("/p/.hidden", "U"), "/p/.hidden.U.tmp");
}

TEST_F(FilesTest, AClosedGateRefusesEveryWrite) {
  files::SaveGate gate;
  ASSERT_TRUE(files::write_atomic(dir_ / "a", as_bytes("1"), gate));
  gate.close();
  EXPECT_EQ(files::write_atomic(dir_ / "a", as_bytes("2"), gate).error(),
            IoError(IoErrorKind::Other, "Marvek is quitting and saves no more files"));
  EXPECT_EQ(contents(dir_ / "a"), "1");
}

}  // namespace
