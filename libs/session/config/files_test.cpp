/*
 * Exercises the configuration file helpers on real files below a temporary folder, and the commit
 * text and Unicode trimming on plain strings. The fixture lays out a profile there, and its tests
 * plant broken files, have them set aside and then save under the same name, so that both the
 * sentence for the user and the resulting protection are checked. The version tests go from
 * judging the bytes of a commit file to searching for one around an executable path.
 */
#include "session/config/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session/profile/test_support.hpp"
#include "session/text.hpp"

namespace {

using namespace marvek;
using namespace marvek::session;
using namespace marvek::session::layout::testing;
using Texts = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so files planted by one test are not met
// by the next.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = layout::profile_paths(layout::profile_dir_layout(root_.path()));
    fs::create_directories(profile_.config);
  }
  fs::path C(std::string_view name) const { return profile_.config / name; }

  TempDir root_;
  layout::Profile profile_;
};

TEST_F(ConfigFiles, AnUnreadableFileIsSetAsideUnderTheFirstFreeName) {
  put(C("settings.json"), "{broken");
  put(C("settings.json.invalid"), "earlier");
  EXPECT_EQ(
      config::set_aside_unreadable(profile_, "settings.json", "expected value", "default settings"),
      "settings.json could not be read (expected value). It was renamed to "
      "settings.json.invalid.1, and Marvek started with default settings.");
  // The broken text moved to the first free suffix; a rename onto ".invalid" would have destroyed
  // the earlier copy.
  EXPECT_EQ(contents(C("settings.json.invalid.1")), "{broken");
  EXPECT_EQ(contents(C("settings.json.invalid")), "earlier");
  EXPECT_FALSE(present(C("settings.json")));
  EXPECT_FALSE(profile_.protected_files->contains("settings.json"));
  // A name no longer held is written again.
  EXPECT_TRUE(config::save_config_file(profile_, "settings.json", as_bytes("{}")));
}

TEST_F(ConfigFiles, AFileThatCannotBeSetAsideIsProtected) {
  put(C("servers.json"), "[");
  put(C("servers.json.invalid"), "");
  // With the plain ".invalid" above, this takes all 1000 candidate names, so the search ends
  // without a free one.
  for (int i = 1; i <= 999; ++i) put(C("servers.json.invalid." + std::to_string(i)), "");
  EXPECT_EQ(
      config::set_aside_unreadable(profile_, "servers.json", "EOF", "no saved servers"),
      "servers.json could not be read (EOF) or renamed (too many earlier copies). Marvek started "
      "with no saved servers and will not save over it.");
  EXPECT_TRUE(profile_.protected_files->contains("servers.json"));
  EXPECT_EQ(config::save_config_file(profile_, "servers.json", as_bytes("[]")).error(),
            IoError(IoErrorKind::Other,
                    "servers.json could not be read, so Marvek does not overwrite it"));
  EXPECT_EQ(contents(C("servers.json")), "[");

  // A failing rename names the system's error.
  const std::string sentence =
      config::set_aside_unreadable(profile_, "gone.json", "x", "default settings");
  // No such file was created, so the rename itself fails, and its reason stands where the previous
  // case had "too many earlier copies".
  EXPECT_EQ(sentence,
            "gone.json could not be read (x) or renamed (No such file or directory). "
            "Marvek started with default settings and will not save over it.");
}

TEST_F(ConfigFiles, ConfigurationFilesAreWrittenOnlyWhenChanged) {
  ASSERT_TRUE(config::save_config_file(profile_, "settings.json", as_bytes("{\"a\": 1}")));
  // Dates the file to January 1970: a second save that wrote the same bytes again would move the
  // time to the present, which the check on st_mtim would show.
  const timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, C("settings.json").c_str(), old_times, 0), 0);
  ASSERT_TRUE(config::save_config_file(profile_, "settings.json", as_bytes("{\"a\": 1}")));
  struct stat st {};
  ASSERT_EQ(::stat(C("settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(VersionText, CommitFiles) {
  struct Case {
    std::string bytes;
    std::optional<std::string> commit;
  };
  const std::string forty(40, 'a');
  // The limit of 40 counts the digits alone: forty digits with "-dirty" make 46 characters and
  // pass, while 41 digits fail. At the lower end "abc1234" has the required seven and "abc123"
  // only six.
  const Case cases[] = {
      {forty + "\n", forty},
      {forty + "-dirty\n", forty + "-dirty"},
      {"abc1234", "abc1234"},
      {"abc1234\u3000\t", "abc1234"},  // Unicode white space at the end goes too
      {" abc1234", std::nullopt},
      {"ABC1234", std::nullopt},
      {"abc123", std::nullopt},
      {std::string(41, 'a'), std::nullopt},
      {"abc1234-dirty-dirty", std::nullopt},
      {"abc1234\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config::accept_commit(as_bytes(c.bytes)), c.commit) << c.bytes;
  }

  TempDir dir;
  const fs::path program = dir / "prefix/bin/marvek";
  EXPECT_EQ(config::find_commit(program), "dev");
  // Judged on the first 64 bytes only: the second file's commit is past them.
  put(dir / "prefix/bin/share/marvek/commit", "ABCDEF1");
  // Sixty spaces leave room for four of the seven digits within the first 64 bytes.
  put(dir / "prefix/share/marvek/commit", std::string(60, ' ') + "abcdef1");
  put(dir / "share/marvek/commit", "abcdef2\n");
  // A refused file does not end the search: the upper-case text beside the program and the padded
  // one a folder higher are passed over for the next folder up.
  EXPECT_EQ(config::find_commit(program), "abcdef2");
  put(dir / "prefix/bin/share/marvek/commit", "abcdef3");
  // Once the nearest file is valid it wins over the one found before.
  EXPECT_EQ(config::find_commit(program), "abcdef3");

  const std::string& text = config::version_text();
  EXPECT_TRUE(text.starts_with("0.3.0 (") && text.ends_with(")")) << text;
  // Equal addresses show that both calls return the same stored string, not a text built anew.
  EXPECT_EQ(&text, &config::version_text());
}

TEST(Text, TrimUnicodeTrimsBothEnds) {
  // The ideographic space between "name" and "x" stays, since only the ends are trimmed.
  EXPECT_EQ(text::trim_unicode("\u00a0\u2003 name\u3000x \u2028"), "name\u3000x");
  EXPECT_EQ(text::trim_unicode(" \t\n"), "");
  EXPECT_EQ(text::trim_start_unicode(" a "), "a");
}

}  // namespace
