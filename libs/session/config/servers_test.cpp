/*
 * Tests the saved-server list through real files in a temporary folder, and the size-limited full
 * text directly. The fixture builds a profile in the lean layout; tests of the full form set
 * caches_in_servers_file on it. Lists are made by bookmark() and tree() and saved by
 * write_servers(), while texts that need an exact size, a fault or an odd spelling go in through
 * put() or parse_servers(). Expected full texts come from bookmarks_full_json(), so the
 * hand-joined text is held to the printer's own bytes.
 */
#include "session/config/servers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "session/config/caches.hpp"
#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::session;
using namespace marvek::session::layout::testing;
using config::CachedChannel;
using config::ServerBookmark;

// The number goes into the first eight hex digits, so uuid(1) is
// 00000001-0000-4000-8000-000000000000 and different numbers give different ids.
std::string uuid(int n) { return fmt::format("{:08x}-0000-4000-8000-000000000000", n); }

ServerBookmark bookmark(int n, bool managed = false) {
  ServerBookmark b;
  b.id = uuid(n);
  b.name = fmt::format("Server {}", n);
  b.host = "voice.example.org";
  b.port = 64738;
  b.username = "ann";
  b.managed = managed;
  return b;
}

// A tree of `count` channels whose names are `name_bytes` long.
std::vector<CachedChannel> tree(std::size_t count, std::size_t name_bytes = 8) {
  // Channel 0 is the root and has no parent; the others sit directly below it. With equal name
  // lengths a larger count prints longer, which the test of dropping by size relies on.
  std::vector<CachedChannel> channels;
  for (std::size_t i = 0; i < count; ++i) {
    channels.push_back({static_cast<std::uint32_t>(i),
                        i == 0 ? std::nullopt : std::optional<std::uint32_t>(0),
                        std::string(name_bytes, 'c'), 0});
  }
  return channels;
}

class ServersFile : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = layout::profile_paths(layout::profile_dir_layout(root_.path()));
    for (const auto& dir : {profile_.dirs.config, profile_.dirs.state, profile_.dirs.cache}) {
      fs::create_directories(dir);
    }
  }
  fs::path C(std::string_view name) const { return profile_.config / name; }
  TempDir root_;
  layout::Profile profile_;
};

TEST_F(ServersFile, NoFileIsAnEmptyListAndAnEmptyListIsWrittenAsBrackets) {
  EXPECT_TRUE(config::read_servers(profile_)->empty());
  EXPECT_FALSE(present(C("servers.json")));
  ASSERT_TRUE(config::write_servers(profile_, {}));
  EXPECT_EQ(contents(C("servers.json")), "[]");
}

TEST_F(ServersFile, SizeLimitWhenReading) {
  const std::string entry =
      fmt::format(R"({{"id":"{}","name":"","host":"h.example","port":1,"username":"u"}})", uuid(1));
  std::string text = "[" + entry + "]";
  // Trailing blanks are valid JSON, so the text is exactly 8,388,608 bytes long and still reads.
  // One more blank goes over the limit, and the message is then about size and not content.
  text.append(config::kServersFileLimit - text.size(), ' ');
  put(C("servers.json"), text);
  EXPECT_EQ(config::read_servers(profile_)->size(), 1U);
  put(C("servers.json"), text + " ");
  EXPECT_EQ(config::read_servers(profile_).error().message(),
            "configuration exceeds its size limit");
}

TEST_F(ServersFile, OneHundredOfEachKindAndNoMore) {
  std::vector<ServerBookmark> list;
  // Even numbers are managed: 100 of each kind, 200 in all. Number 500 below makes 101 of one kind
  // and has an id of its own, so the count alone is at fault.
  for (int i = 0; i < 200; ++i) list.push_back(bookmark(i, i % 2 == 0));
  ASSERT_TRUE(config::write_servers(profile_, list));
  EXPECT_EQ(*config::read_servers(profile_), list);

  for (const bool managed : {false, true}) {
    auto more = list;
    more.push_back(bookmark(500, managed));
    EXPECT_EQ(config::write_servers(profile_, more).error().message(),
              "at most 100 servers may be saved");
    // The same list as a file written by someone else.
    auto text = config::bookmarks_json(more);
    // Reading and writing keep the same limit with different messages. bookmarks_json() does not
    // count, so it can print the list that write_servers() refuses.
    EXPECT_EQ(config::parse_servers(*text).error().message(), "too many saved servers");
  }
  EXPECT_EQ(*config::read_servers(profile_), list) << "nothing was written";
}

TEST_F(ServersFile, EntryChecksAndRepeatedIds) {
  // `extra` goes behind the last member and has to bring its own comma. Being plain text, it can
  // also repeat a key, as the second port does.
  const auto entry = [](std::string_view id, std::string_view extra = "") {
    return fmt::format(R"({{"id":"{}","name":"","host":"h.example","port":1,"username":"u"{}}})",
                       id, extra);
  };
  const std::string a = "abcdef01-0000-4000-8000-000000000000";
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string text, error;  // empty: reads
  };
  // The first two lists hold one id in two spellings: lower and upper case, then braces and the
  // urn prefix. Both read, because the spellings are not brought to one form before they are
  // compared.
  const std::vector<Case> cases = {
      {"[" + entry(a) + "," + entry(upper) + "]", ""},  // ids are exact text
      {"[" + entry("{" + a + "}") + "," + entry("urn:uuid:" + a) + "]", ""},
      {"[" + entry(a) + "," + entry(a) + "]", "two saved servers have the same id"},
      {"[" + entry(a) + "," + entry(a, R"(,"port":0)") + "]", "duplicate field `port`"},
      {"[" + entry("abc") + "]", "invalid saved server identity or certificate fingerprint"},
      {"[" + entry(a, R"(,"certificate_sha256":")" + std::string(63, 'a') + "\"") + "]",
       "invalid saved server identity or certificate fingerprint"},
      {"[" + entry(a, R"(,"colour":1)") + "]", "unknown field"},
      {"[" + entry(a) + "] x", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto read = config::parse_servers(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    }
  }
  // The repeated id is found before a later bad entry.
  EXPECT_EQ(config::parse_servers("[" + entry(a) + "," + entry(a) + "," + entry("abc") + "]")
                .error()
                .message(),
            "two saved servers have the same id");
  // An entry without auto_connect connects at start; without managed it is the user's.
  auto read = config::parse_servers("[" + entry(a) + "]");
  EXPECT_TRUE(read->front().auto_connect);
  EXPECT_FALSE(read->front().managed);
}

TEST_F(ServersFile, AnUpperCaseFingerprintIsLoweredOnRead) {
  auto saved = bookmark(1);
  saved.certificate_sha256 = std::string(32, 'A') + std::string(32, 'f');
  // bookmarks_json() prints the fingerprint as given, so the file really holds capitals and the
  // lowering seen below is the work of reading.
  put(C("servers.json"), *config::bookmarks_json(std::vector{saved}));
  auto read = config::read_servers(profile_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->front().certificate_sha256, std::string(32, 'a') + std::string(32, 'f'));
  EXPECT_TRUE(
      config::same_fingerprint(*saved.certificate_sha256, *read->front().certificate_sha256));
  EXPECT_FALSE(config::same_fingerprint(std::string(64, 'a'), std::string(64, 'b')));
}

TEST_F(ServersFile, TheLeanFormLeavesTheCachesToTheirFiles) {
  auto b = bookmark(1);
  b.cached_channels = tree(3);
  b.icon = config::ServerIcon{1, 1, "AAAA"};
  b.icon_checked_ms = 5;
  b.last_channel = 2;
  ASSERT_TRUE(config::write_servers(profile_, std::vector{b}));
  const std::string text = contents(C("servers.json"));
  // Searching for "icon" also finds "icon_checked_ms", so three searches cover the four cache
  // keys.
  for (const char* key : {"cached_channels", "icon", "last_channel"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  EXPECT_FALSE(config::servers_file_holds_metadata(profile_));
  const auto caches = config::load_caches(profile_.dirs);
  EXPECT_EQ(caches.channels.at(b.id), b.cached_channels);
  EXPECT_EQ(caches.last_channels.at(b.id), 2U);
}

TEST_F(ServersFile, CachesThatCannotBeWrittenLeaveTheSavedList) {
  auto b = bookmark(1);
  b.cached_channels = tree(3);
  // A plain file where the folder was makes writing below it fail, without relying on permissions,
  // which a privileged user can pass.
  std::filesystem::remove_all(profile_.dirs.cache);
  std::ofstream(profile_.dirs.cache) << "not a folder";
  std::optional<IoError> cache_failure;
  ASSERT_TRUE(config::write_servers(profile_, std::vector{b}, &cache_failure));
  EXPECT_TRUE(cache_failure);
  const auto read = config::read_servers(profile_);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().id, b.id);
}

TEST(ServersMetadataText, IsTheIndentedArrayOfTheFullForm) {
  std::vector<ServerBookmark> list = {bookmark(1), bookmark(2)};
  list[0].cached_channels = tree(2);
  list[0].cached_channels.push_back({9, 0, std::string(513, 'x'), 1});  // too long: dropped
  // The printer writes this line break as an escape. A raw one would be indented as layout by the
  // joining code, and the texts would differ.
  list[1].name = "line\nbreak";
  auto text = config::servers_metadata_text(list);
  ASSERT_TRUE(text);
  auto cleaned = list;
  cleaned[0].cached_channels.pop_back();
  EXPECT_EQ(*text, *config::bookmarks_full_json(cleaned));
  EXPECT_EQ(*config::servers_metadata_text({}), "[]");
}

TEST(ServersMetadataText, DropsTheLargestTreesFirstUntilItFits) {
  // Trees of 40, 10, 30 and 30 channels: the later of the two 30s goes before the earlier one.
  std::vector<ServerBookmark> list;
  for (const std::size_t size : {40, 10, 30, 30}) {
    list.push_back(bookmark(static_cast<int>(list.size()) + 1));
    list.back().cached_channels = tree(size);
  }
  const auto with_dropped = [&](std::vector<std::size_t> dropped) {
    auto copy = list;
    for (const std::size_t i : dropped) copy[i].cached_channels.clear();
    return *config::bookmarks_full_json(copy);
  };
  // Each step keeps the drops before it and adds the next: the tree of 40, the later 30, the
  // earlier 30, then the 10. `dropped` holds indexes into the list.
  const struct {
    std::vector<std::size_t> dropped;
  } steps[] = {{{0}}, {{0, 3}}, {{0, 3, 2}}, {{0, 3, 2, 1}}};
  for (const auto& step : steps) {
    const std::string expected = with_dropped(step.dropped);
    // The limit that just admits this step and not the one before.
    auto text = config::servers_metadata_text(list, expected.size());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, expected);
  }
  // The size with no trees left; one byte less cannot be met by dropping. The limits above equal
  // the expected size, which shows that a text exactly as long as the limit is accepted.
  const std::size_t bare = with_dropped({0, 1, 2, 3}).size();
  auto too_long = config::servers_metadata_text(list, bare - 1);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "server metadata exceeds 8 MiB");
}

TEST_F(ServersFile, TheMetadataFormIsWrittenWhileTheLayoutAsksForIt) {
  profile_.caches_in_servers_file = true;
  auto b = bookmark(1);
  // The names are short, so the count alone is over: 5,000 channels go in and 4,096 come back.
  b.cached_channels = tree(5000);
  b.last_channel = 4;
  ASSERT_TRUE(config::write_servers(profile_, std::vector{b}));
  EXPECT_TRUE(config::servers_file_holds_metadata(profile_));
  auto read = config::read_servers(profile_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->front().cached_channels.size(), 4096U);
  EXPECT_FALSE(present(profile_.dirs.cache / "channels.json"));
}

TEST_F(ServersFile, TheMoveTakesTheCachesOutOnce) {
  auto a = bookmark(1);
  a.cached_channels = tree(2);
  a.last_channel = 1;
  auto b = bookmark(2);
  b.cached_channels = tree(3);
  // The flag puts both trees into servers.json. save_caches() then plants a smaller tree for the
  // second server, one channel against three, so the result shows which side won.
  profile_.caches_in_servers_file = true;
  ASSERT_TRUE(config::write_servers(profile_, std::vector{a, b}));
  // A cache entry already on disk wins over servers.json's.
  config::ServerCaches existing;
  existing.channels[b.id] = tree(1);
  ASSERT_TRUE(config::save_caches(existing, profile_.dirs));
  profile_.caches_in_servers_file = false;

  layout::ProfileNotices notices;
  const auto move = config::server_metadata_move();
  ASSERT_TRUE(move.holds_metadata(profile_));
  EXPECT_TRUE(move.move(profile_, notices));
  EXPECT_EQ(notices.info,
            std::vector<std::string>{fmt::format(
                "The channel trees and server icons moved from servers.json to {}, the last "
                "channels to {}.",
                profile_.dirs.cache.string(), profile_.dirs.state.string())});
  EXPECT_FALSE(move.holds_metadata(profile_)) << "a second move finds nothing";
  const auto caches = config::load_caches(profile_.dirs);
  EXPECT_EQ(caches.channels.at(a.id), a.cached_channels);
  EXPECT_EQ(caches.channels.at(b.id), tree(1));
  EXPECT_EQ(caches.last_channels.at(a.id), 1U);
}

TEST_F(ServersFile, AnIconKeyEvenNullMeansOldData) {
  // Neither entry would pass as a bookmark, yet the key is found, because the probe reads plain
  // JSON. In the next text the number 1 makes the answer false.
  put(C("servers.json"), R"([{"id": "x"}, {"icon": null}])");
  EXPECT_TRUE(config::servers_file_holds_metadata(profile_));
  put(C("servers.json"), R"([{"id": "x"}, 1])");
  EXPECT_FALSE(config::servers_file_holds_metadata(profile_));
  // An unreadable file is left to the start-up load, which reports it.
  layout::ProfileNotices notices;
  // servers.json still holds the second text, which is not a list of bookmarks. The move returns
  // true, leaves the file alone and adds no notice.
  EXPECT_TRUE(config::move_server_metadata(profile_, notices));
  EXPECT_EQ(notices, layout::ProfileNotices{});
}

}  // namespace
