/*
 * Checks how shared audio settings are read from text, written back and stored in a profile's
 * state folder. The SharedAudioMap tests work on strings alone and compare whole maps or exact
 * text. The SharedAudioFile tests store through save_shared_audio under a temporary folder and
 * look at the result through load_shared_audio, the raw contents or stat. Steps within a file test
 * build on the file left by earlier ones, so their order matters.
 */
#include "session/config/shared_audio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session/temp_folder_test_support.hpp"

namespace marvek::session::config {
namespace {

namespace fs = std::filesystem;

TEST(SharedAudioMap, ReadingRules) {
  struct Case {
    std::string text;
    SharedAudioMap map;
  };
  // One key is exactly at kMaxParticipantKeyBytes and one a byte over it; the second is dropped
  // without affecting the first.
  const std::string k128(128, 'k');
  const std::string k129(129, 'k');
  // A volume of 2.5 is clamped to 1, while 1e39 lies past the largest 32-bit float (about 3.4e38)
  // and loses its entry. A participant key given twice keeps the last value, but a field given
  // twice within one record empties the map. A record may also be an array, volume first.
  const Case cases[] = {
      {R"({"a": {"volume": 0.25, "muted": true}})", {{"a", {0.25f, true}}}},
      {R"( {"a": [0.25, true], "b": {"muted": false, "volume": 1}} )",
       {{"a", {0.25f, true}}, {"b", {1.0f, false}}}},
      {R"({"a": {"volume": 2.5, "muted": false}, "b": {"volume": -1, "muted": false}})",
       {{"a", {1.0f, false}}, {"b", {0.0f, false}}}},
      {R"({"a": {"volume": 1e39, "muted": false}, "b": {"volume": 5e-1, "muted": false}})",
       {{"b", {0.5f, false}}}},
      {R"({"a": {"volume": 0.1, "muted": false}, "a": {"volume": 0.2, "muted": true}})",
       {{"a", {0.2f, true}}}},
      {"{\"" + k128 + R"(": [0, false], ")" + k129 + R"(": [0, false]})", {{k128, {0.0f, false}}}},
      // Anything wrong empties the whole map.
      {R"({"a": {"volume": 0.5, "muted": false, "x": 1}, "b": [1, true]})", {}},
      {R"({"a": {"volume": 0.5}})", {}},
      {R"({"a": {"volume": "0.5", "muted": false}})", {}},
      {R"({"a": {"volume": 0.5, "volume": 0.5, "muted": false}})", {}},
      {R"({"a": [0.5, false, 1]})", {}},
      {R"([])", {}},
      {R"({} x)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_audio_from_text(c.text), c.map) << c.text;

  // Over 4,096 entries, the smallest keys go.
  SharedAudioMap big;
  // Zero padding makes byte order match number order: of 00000 to 04999 the reader drops the first
  // 5000 - 4096 = 904, so 00904 is the smallest left.
  for (int i = 0; i < 5000; ++i) big[fmt::format("{:05}", i)] = {0.5f, false};
  const SharedAudioMap read = shared_audio_from_text(*shared_audio_text(big));
  ASSERT_EQ(read.size(), kMaxSharedAudioEntries);
  EXPECT_EQ(read.begin()->first, "00904");
}

TEST(SharedAudioMap, WrittenForm) {
  EXPECT_EQ(*shared_audio_text({}), "{}");
  EXPECT_EQ(*shared_audio_text({{"k", {0.5f, false}}, {"a", {1.0f, true}}, {"z", {0.1f, false}}}),
            R"({
  "a": {
    "volume": 1.0,
    "muted": true
  },
  "k": {
    "volume": 0.5,
    "muted": false
  },
  "z": {
    "volume": 0.1,
    "muted": false
  }
})");
  // Shortest text that reads back as the same float.
  for (float volume : {0.3f, 0.7f, 1e-7f, 0.123456789f, 0.0f}) {
    const SharedAudioMap map{{"k", {volume, false}}};
    EXPECT_EQ(shared_audio_from_text(*shared_audio_text(map)), map) << volume;
  }
}

class SharedAudioFile : public testing::TempFolderTest {
 protected:
  // The base class goes first, because the profile paths are built from its dir_.
  void SetUp() override {
    TempFolderTest::SetUp();
    profile_ = layout::profile_paths(layout::profile_dir_layout(dir_));
  }
  fs::path file() const { return profile_.dirs.state / "shared-audio.json"; }
  layout::Profile profile_;
};

TEST_F(SharedAudioFile, StoreCreatesRewritesAndKeepsUnchangedFiles) {
  EXPECT_TRUE(load_shared_audio(profile_).empty());
  ASSERT_TRUE(save_shared_audio(profile_, "k", false, 0.5f));
  EXPECT_EQ(contents(file()), "{\n  \"k\": {\n    \"volume\": 0.5,\n    \"muted\": false\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(profile_.dirs.state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Storing an equal setting must not replace the file; a new file renamed over it would show
  // another inode number.
  const ino_t before = st.st_ino;
  ASSERT_TRUE(save_shared_audio(profile_, "k", false, 0.5f));
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before);

  // Stored unchanged, clamped when read again.
  ASSERT_TRUE(save_shared_audio(profile_, "k", true, 3.0f));
  EXPECT_EQ(load_shared_audio(profile_), (SharedAudioMap{{"k", {1.0f, true}}}));

  // A malformed file is replaced by one holding only the new setting.
  put(file(), "{broken");
  ASSERT_TRUE(save_shared_audio(profile_, "n", false, 0.25f));
  EXPECT_EQ(load_shared_audio(profile_), (SharedAudioMap{{"n", {0.25f, false}}}));
  put(file(), std::string(kSharedAudioLimit + 1, ' '));
  EXPECT_TRUE(load_shared_audio(profile_).empty());
}

TEST_F(SharedAudioFile, AFullMapMakesRoomOnlyForNewKeys) {
  SharedAudioMap full;
  for (std::size_t i = 0; i < kMaxSharedAudioEntries; ++i) {
    full[fmt::format("{:05}", i)] = {0.5f, false};
  }
  put(file(), *shared_audio_text(full));
  // The key is already there, so the full map needs no room and even the smallest key, 00000,
  // stays.
  ASSERT_TRUE(save_shared_audio(profile_, "00007", true, 0.5f));
  SharedAudioMap read = load_shared_audio(profile_);
  EXPECT_EQ(read.size(), kMaxSharedAudioEntries);
  EXPECT_TRUE(read.contains("00000"));

  // A key not yet in the map pushes out 00000, and the size stays at 4096.
  ASSERT_TRUE(save_shared_audio(profile_, "new", false, 0.5f));
  read = load_shared_audio(profile_);
  EXPECT_EQ(read.size(), kMaxSharedAudioEntries);
  EXPECT_FALSE(read.contains("00000"));
  EXPECT_TRUE(read.contains("new"));
}

}  // namespace
}  // namespace marvek::session::config
