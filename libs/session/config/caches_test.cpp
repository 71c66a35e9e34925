/*
 * Tests the caches first in memory, then through real files. The in-memory tests cover collecting
 * and applying, the all-or-nothing readers, the order in which entries are dropped to meet a
 * limit, and the length measure behind that order. The file tests work on a profile layout inside
 * a temporary folder and check exact file contents, the size limit on reading, and how a failed
 * write affects the other files. Expected texts come from the general JSON printer or are spelled
 * out, so a change in formatting shows up here.
 */
#include "session/config/caches.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session/temp_folder_test_support.hpp"

namespace marvek::session::config {
namespace {

namespace fs = std::filesystem;

// Leaves everything but the id at its default, so a test sets only the fields it is about.
ServerBookmark bookmark(std::string id) {
  ServerBookmark b;
  b.id = std::move(id);
  return b;
}

// Ids count up from 0, which lets a test see which channels survived. `name_bytes` is the only way
// to make a tree invalid by name.
std::vector<CachedChannel> channels(std::size_t count, std::size_t name_bytes = 1) {
  std::vector<CachedChannel> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({static_cast<std::uint32_t>(i), std::nullopt, std::string(name_bytes, 'n'), 0});
  }
  return list;
}

TEST(ServerCaches, CollectAndApply) {
  ServerBookmark big = bookmark("a");
  big.cached_channels = channels(5000);
  // Gives ids 0, 7, 14 and so on up to 63 a name of 513 bytes, one over the limit.
  for (std::size_t i = 0; i < 10; ++i) big.cached_channels[i * 7].name = std::string(513, 'x');
  big.last_channel = 3;
  ServerBookmark plain = bookmark("b");
  ServerBookmark checked = bookmark("c");
  checked.icon_checked_ms = 5;
  ServerBookmark icon = bookmark("d");
  icon.icon = ServerIcon{1, 1, "AAAAAA=="};

  const ServerCaches caches = collect_caches(std::vector{big, plain, checked, icon});
  ASSERT_EQ(caches.channels.size(), 1u);
  const auto& kept = caches.channels.at("a");
  // Overlong names are dropped before the count is capped; the other way round only 4,086 would
  // remain. The first survivor is id 1. Keeping 4,096 while skipping 10 uses up 4,106 channels, so
  // the last one has id 4,105.
  ASSERT_EQ(kept.size(), 4096u);
  EXPECT_EQ(kept.front().id, 1u);
  EXPECT_EQ(kept.back().id, 4096u + 9u);
  // "c" is kept for its check time alone and "d" for its icon alone, while "b" has neither and
  // gets no entry.
  EXPECT_EQ(caches.icons, (IconCache{{"c", {std::nullopt, 5}}, {"d", {icon.icon, 0}}}));
  EXPECT_EQ(caches.last_channels, (LastChannels{{"a", 3}}));

  // Applying: entries replace, a bookmark without one keeps its own, oversized trees are emptied.
  ServerBookmark own = bookmark("e");
  own.cached_channels = channels(2);
  own.last_channel = 9;
  ServerBookmark oversized = bookmark("f");
  ServerBookmark long_name = bookmark("g");
  ServerCaches loaded = caches;
  // One channel too many in "f" and one byte too many in the single name of "g": each breaks just
  // one of the two limits.
  loaded.channels["f"] = channels(4097);
  loaded.channels["g"] = channels(1, 513);
  // The subscript creates an entry for "e" and the erase takes it out again, so that bookmark
  // finds nothing and keeps its own values.
  loaded.channels["e"].clear();
  loaded.channels.erase("e");
  // The list holds copies, so the results have to be read from it and not from the bookmarks
  // above.
  std::vector<ServerBookmark> list{bookmark("a"), bookmark("c"), own, oversized, long_name};
  apply_caches(list, loaded);
  EXPECT_EQ(list[0].cached_channels, kept);
  EXPECT_EQ(list[0].last_channel, 3u);
  EXPECT_EQ(list[1].icon_checked_ms, 5);
  EXPECT_EQ(list[2].cached_channels, channels(2));
  EXPECT_EQ(list[2].last_channel, 9u);
  EXPECT_TRUE(list[3].cached_channels.empty());
  EXPECT_TRUE(list[4].cached_channels.empty());
}

TEST(ServerCaches, ReadingKeepsAllOrNothing) {
  struct Case {
    std::string_view text;
    std::size_t entries;
  };
  // A channel may be an object, where "parent" can be left out, or an array, which needs all four
  // values in order. One bad channel also costs the valid "b" beside it. A number must be written
  // as an integer, so 1e0 fails although it equals 1, and 2147483648 is one more than a signed
  // 32-bit position can hold.
  const Case channel_cases[] = {
      {R"({"a": [{"id": 1, "parent": null, "name": "x", "position": -1}, [2, 1, "y", 0]]})", 1},
      {R"({"a": [], "b": [{"id": 1, "name": "x", "position": 0}]})", 2},
      {"[]", 0},
      {R"({"a": [{"id": 1, "name": "x", "position": 0, "extra": 1}], "b": []})", 0},
      {R"({"a": [{"id": 1, "name": "x", "position": 0, "id": 2}]})", 0},
      {R"({"a": [{"id": -1, "name": "x", "position": 0}]})", 0},
      {R"({"a": [{"id": 1.5, "name": "x", "position": 0}]})", 0},
      {R"({"a": [{"id": 1e0, "name": "x", "position": 0}]})", 0},
      {R"({"a": [{"id": 1, "name": "x", "position": 2147483648}]})", 0},
      {R"({"a": [[1, null, "x"]]})", 0},
      {R"({"a": []} x)", 0},
  };
  for (const auto& c : channel_cases) {
    EXPECT_EQ(channels_from_text(c.text).size(), c.entries) << c.text;
  }
  // Unknown keys are accepted inside the icon but not in the entry around it. Both fields of the
  // entry may be missing, as an object or as a shorter array, but a third array value is an error.
  // The icon needs all its fields, each once. 9223372036854775808 is 2^63, one too many for a
  // signed 64-bit time.
  const Case icon_cases[] = {
      {R"({"a": {"icon": {"width": 1, "height": 2, "rgba": "x", "extra": {}}, "checked_ms": -1}})",
       1},
      {R"({"a": {}, "b": [null, 5], "c": [], "d": {"icon": null}})", 4},
      {R"({"a": {"icon": null, "checked_ms": 0, "extra": 1}})", 0},
      {R"({"a": [null, 5, 1]})", 0},
      {R"({"a": {"icon": {"width": 1, "height": 2}}})", 0},
      {R"({"a": {"icon": {"width": 1, "height": 2, "rgba": "x", "rgba": "y"}}})", 0},
      {R"({"a": {"checked_ms": 9223372036854775808}})", 0},
  };
  for (const auto& c : icon_cases) EXPECT_EQ(icons_from_text(c.text).size(), c.entries) << c.text;
  EXPECT_EQ(icons_from_text(R"({"a": {}})").at("a"), CachedIcon{});
  EXPECT_EQ(
      icons_from_text(R"({"a": {"icon": {"rgba": "x", "height": 2, "width": 1}}})").at("a").icon,
      (ServerIcon{1, 2, "x"}));

  // A repeated bookmark id is allowed and the last value wins, unlike a repeated field inside a
  // channel or icon. 4294967295 is the largest 32-bit id, and one more empties the whole map.
  EXPECT_EQ(last_channels_from_text(R"( {"a": 4294967295, "b": 1, "a": 7} )"),
            (LastChannels{{"a", 7}, {"b", 1}}));
  EXPECT_TRUE(last_channels_from_text(R"({"a": 4294967296})").empty());
  EXPECT_TRUE(last_channels_from_text("").empty());
}

TEST(ServerCaches, WrittenFormShrinksToTheLimit) {
  // In compact text "b" (three channels) is the largest, then the tie of "c" and "d" (two), then
  // "a" (one channel, though its name is long).
  const ChannelCache all{
      {"a", channels(1, 30)}, {"b", channels(3)}, {"c", channels(2)}, {"d", channels(2)}};
  // Printed entry by entry, the text is exactly the map's own print.
  ChannelCache copy = all;
  const std::string full = *channels_text(copy);
  EXPECT_EQ(full, *json::print(json::to_value(all)));
  // Exactly at the limit nothing goes.
  EXPECT_EQ(*channels_text(copy, full.size()), full);
  EXPECT_EQ(copy, all);

  // One byte too many at a time: the largest goes, the later key of a tie first.
  std::string removed;
  // The inner call runs under the default limit, removes nothing and only supplies the current
  // length. Asking for one byte less then forces exactly one removal per round, which is also what
  // ends the loop.
  while (!copy.empty()) {
    const ChannelCache before = copy;
    const std::string text = *channels_text(copy, channels_text(copy)->size() - 1);
    EXPECT_EQ(text, *json::print(json::to_value(copy)));
    ASSERT_EQ(copy.size() + 1, before.size());
    for (const auto& [key, list] : before) {
      if (!copy.contains(key)) removed += key;
    }
  }
  EXPECT_EQ(removed, "bdca");

  // All at once, down to the empty map that always fits.
  copy = all;
  // 2 is the length of "{}".
  EXPECT_EQ(*channels_text(copy, 2), "{}");
  EXPECT_TRUE(copy.empty());

  // Icons: the longest icon text goes first, an entry without an icon measures 0, the later key
  // wins a tie.
  IconCache icons{{"a", {ServerIcon{1, 1, std::string(8, 'A')}, 0}},
                  {"b", {std::nullopt, std::int64_t{1} << 40}},
                  {"c", {ServerIcon{1, 1, std::string(4, 'A')}, 0}},
                  {"d", {ServerIcon{1, 1, std::string(4, 'A')}, 0}}};
  // The time 2^40 in "b" prints as 13 digits, more than the four bytes of icon text in "c" and
  // "d". "b" still outlasts "d", so only the icon text is measured.
  IconCache shrunk = icons;
  const std::string icon_text = *icons_text(shrunk);
  EXPECT_EQ(icon_text, *json::print(json::to_value(icons)));
  (void)icons_text(shrunk, icon_text.size() - 1);
  EXPECT_FALSE(shrunk.contains("a"));
  (void)icons_text(shrunk, icons_text(shrunk)->size() - 1);
  // The second round met the tie between "c" and "d", and the later key went.
  EXPECT_EQ(shrunk.size(), 2u);
  EXPECT_TRUE(shrunk.contains("b") && shrunk.contains("c"));
}

TEST(ServerCaches, CompactLengthOfIndentedText) {
  const json::Value values[] = {
      json::Value::parse(R"({"a b": [1, {"c": " \" \\ x "}], "\u00e9\n": null, "e": []})"),
      json::Value::parse(R"([[], {}, "  ", "\\", -1.5])"),
      json::Value::parse(R"("\t\u0001")"),
  };
  for (const auto& value : values) {
    // The expected length comes from the real compact printer, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(compact_length(*json::print(value)), json::print(value, json::Style::Compact)->size())
        << *json::print(value, json::Style::Compact);
  }
}

class ServerCacheFiles : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    // The base class goes first because the layout is built from its `dir_`.
    TempFolderTest::SetUp();
    dirs_ = layout::profile_dir_layout(dir_);
  }
  layout::ProfileDirs dirs_;
};

TEST_F(ServerCacheFiles, MissingFilesAreEmptyAndEmptyCachesCreateNothing) {
  EXPECT_EQ(load_caches(dirs_), ServerCaches{});
  ASSERT_TRUE(save_caches(ServerCaches{}, dirs_));
  // Saving empty caches does not even create the folders.
  EXPECT_FALSE(fs::exists(dirs_.cache));
  EXPECT_FALSE(fs::exists(dirs_.state));
}

TEST_F(ServerCacheFiles, SavedFilesReadBackAndAreNotRewrittenUnchanged) {
  ServerCaches caches;
  caches.channels["k"] = {{1, std::nullopt, "Root", 0}};
  caches.icons["k"] = {std::nullopt, 5};
  caches.last_channels["k"] = 1;
  ASSERT_TRUE(save_caches(caches, dirs_));
  // Pins the written form: fields in their declared order, two spaces per level, null written out
  // and no newline at the end.
  EXPECT_EQ(contents(dirs_.cache / "channels.json"), R"({
  "k": [
    {
      "id": 1,
      "parent": null,
      "name": "Root",
      "position": 0
    }
  ]
})");
  EXPECT_EQ(contents(dirs_.cache / "icons.json"), R"({
  "k": {
    "icon": null,
    "checked_ms": 5
  }
})");
  EXPECT_EQ(contents(dirs_.state / "last-channels.json"), "{\n  \"k\": 1\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dirs_.cache.c_str(), &st), 0);
  // The save created this folder, and only its owner may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(load_caches(dirs_), caches);

  // The same caches again: the files keep their inodes.
  ASSERT_EQ(::stat((dirs_.cache / "channels.json").c_str(), &st), 0);
  const ino_t before = st.st_ino;
  ASSERT_TRUE(save_caches(caches, dirs_));
  ASSERT_EQ(::stat((dirs_.cache / "channels.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before);

  // Emptied caches replace what the files held.
  ASSERT_TRUE(save_caches(ServerCaches{}, dirs_));
  // An empty map is written when a file already exists; otherwise the next load would bring back
  // the old entries.
  EXPECT_EQ(contents(dirs_.cache / "channels.json"), "{}");
  EXPECT_EQ(contents(dirs_.state / "last-channels.json"), "{}");
}

TEST_F(ServerCacheFiles, EachFileIsReadOnItsOwnWithinTheLimit) {
  // Valid JSON of the wrong shape empties only the channels; the icons next to it still load.
  put(dirs_.cache / "channels.json", "[]");
  put(dirs_.cache / "icons.json", R"({"k": {"checked_ms": 5}})");
  std::string last = R"({"k": 2})";
  // Trailing spaces keep the JSON valid while filling the file to exactly the limit. The extra
  // space added below is therefore rejected for size alone.
  last.resize(kCacheFileLimit, ' ');
  put(dirs_.state / "last-channels.json", last);
  ServerCaches loaded = load_caches(dirs_);
  EXPECT_TRUE(loaded.channels.empty());
  EXPECT_EQ(loaded.icons.size(), 1u);
  EXPECT_EQ(loaded.last_channels, (LastChannels{{"k", 2}}));
  put(dirs_.state / "last-channels.json", last + " ");
  EXPECT_TRUE(load_caches(dirs_).last_channels.empty());
}

TEST_F(ServerCacheFiles, AFailedChannelWriteSkipsIconsButNotLastChannels) {
  // A regular file stands where a parent folder is needed, so creating anything below it fails
  // whatever the user's permissions.
  put(dir_ / "blocker", "");
  layout::ProfileDirs dirs = dirs_;
  dirs.cache = dir_ / "blocker" / "cache";
  ServerCaches caches;
  caches.channels["k"] = {{1, std::nullopt, "Root", 0}};
  caches.icons["k"] = {std::nullopt, 5};
  caches.last_channels["k"] = 1;
  auto saved = save_caches(caches, dirs);
  ASSERT_FALSE(saved);
  // Only the start is compared, because the rest is the underlying error's own text.
  EXPECT_TRUE(saved.error().message().starts_with("the channel and icon cache in " +
                                                  dirs.cache.native() + ": "))
      << saved.error().message();
  // The last channels were written although the cache folder failed before them.
  EXPECT_EQ(contents(dirs.state / "last-channels.json"), "{\n  \"k\": 1\n}");

  // With only the state folder failing, the message names it.
  dirs = dirs_;
  dirs.state = dir_ / "blocker" / "state";
  saved = save_caches(caches, dirs);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(
      saved.error().message().starts_with("the last channels in " + dirs.state.native() + ": "));
  // The icon file is the second one in the cache folder, so its presence shows that both cache
  // writes went through despite the state error.
  EXPECT_TRUE(fs::exists(dirs.cache / "icons.json"));
}

}  // namespace
}  // namespace marvek::session::config
