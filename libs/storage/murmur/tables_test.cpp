#include "storage/murmur/tables.hpp"

#include <gtest/gtest.h>

#include "storage/murmur/fixture_test.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::murmur {
namespace {

using marvek::testing::TempDir;
using testing::Captured;
using testing::kLegacyTables;
using testing::write_database;

struct Imported {
  Captured got;
  std::vector<std::string> notes;
};

Imported import_rows(const std::string& rows, std::int64_t server = 1) {
  TempDir dir;
  write_database(dir / "murmur.sqlite", std::string(kLegacyTables) + rows);
  Imported out;
  auto result = import_murmur(dir / "murmur.sqlite", server, out.got.emit());
  EXPECT_TRUE(result) << result.error();
  for (const auto& r : out.got.records) {
    if (const auto* n = std::get_if<Notes>(&r.kind)) {
      out.notes.insert(out.notes.end(), n->items.begin(), n->items.end());
    }
  }
  return out;
}

TEST(MurmurTables, ConfigKeysAreLimitedToMurmursCharacters) {
  const std::string key128(128, 'k');
  const std::string key129(129, 'k');
  const auto out = import_rows(
      "INSERT INTO config VALUES (1, 'abc', 'v1'), (1, 'Key_2', ''), (1, 'x9', 'v3'),"
      "(1, 'a-b', 'v'), (1, 'a b', 'v'), (1, 'caf\xc3\xa9', 'v'), (1, '', 'v'), (1, '" +
      key128 + "', 'long'), (1, '" + key129 +
      "', 'v'), (1, 'nullvalue', NULL), (1, 'abc', 'again'), (2, 'other', 'server'),"
      "(1, CAST(x'ff' AS TEXT), 'v'), (1, 'blob', x'ff');");
  const auto* config = out.got.first<Config>();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->items,
            (std::vector<ConfigEntry>{
                {"abc", "v1"}, {"Key_2", ""}, {"x9", "v3"}, {key128, "long"}, {"abc", "again"}}));
  const std::string chars = "config: a key with characters Murmur does not use; ignored";
  EXPECT_EQ(out.notes, (std::vector<std::string>{chars, chars, chars, chars,
                                                 "config: a key: 129 bytes, over the limit; "
                                                 "ignored",
                                                 "config: a key: malformed, ignored",
                                                 "config blob: malformed, ignored"}));
}

TEST(MurmurTables, ChannelsNeedAParentUnlessTheyAreTheRoot) {
  const auto out = import_rows(
      "INSERT INTO channels VALUES (1, 0, NULL, 'Root', 1), (1, 1, 0, 'A', 'TRUE'),"
      "(1, 2, 0, 'B', ' false '), (1, 3, 0, 'C', 2), (1, 5, 1, '', 'maybe'),"
      "(1, 4, NULL, 'lost', 1), (1, 6, 'x', 'bad', 1), (1, ' 12 ', 9, 'far', NULL),"
      "(1, 12.5, 0, 'half', 1), (1, 7, 0, NULL, 1), (1, 8, 0, '" +
      std::string(4097, 'n') +
      "', 0), (2, 0, 7, 'Other root', 0);"
      "INSERT INTO channel_info VALUES (1, 0, 0, 'welcome'), (1, 5, 1, 'first'),"
      "(1, 5, 1, 'later'), (1, 5, 3, 'ignored'), (1, 5, -1, 'ignored'), (1, 4, 0, 'skipped'),"
      "(1, NULL, 'x', 'v');"
      "INSERT INTO channel_links VALUES (1, 1, 2), (1, 3, 3), (1, 3, 3), (1, NULL, 2);");
  const auto* channels = out.got.first<Channels>();
  ASSERT_NE(channels, nullptr);
  EXPECT_EQ(channels->items,
            (std::vector<MurmurChannel>{
                {0, std::nullopt, "Root", true, "welcome", std::nullopt, std::nullopt},
                {1, 0, "A", true, std::nullopt, std::nullopt, std::nullopt},
                {2, 0, "B", false, std::nullopt, std::nullopt, std::nullopt},
                {3, 0, "C", true, std::nullopt, std::nullopt, std::nullopt},
                {5, 1, "", true, std::nullopt, "later", std::nullopt},
                {12, 9, "far", true, std::nullopt, std::nullopt, std::nullopt}}));
  const auto* links = out.got.first<Links>();
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->items, (std::vector<MurmurLink>{{1, 2}, {3, 3}, {3, 3}}));
  EXPECT_EQ(
      out.notes,
      (std::vector<std::string>{
          "channel_info: a row: missing, row skipped",
          "channel_info: a row: malformed, row skipped",
          "channel 5: inherit_acl: malformed, ignored",
          "channel 4: no parent and not the root; skipped", "channel 6: parent: malformed, ignored",
          "channel 6: no parent and not the root; skipped",
          "channels: channel_id: malformed, row skipped", "channel 7: no usable name; skipped",
          "channel 8: name: 4097 bytes, over the limit; ignored",
          "channel 8: no usable name; skipped", "channel_links: a row: missing, row skipped"}));

  // Channel 0 keeps a parent it names.
  const auto other = import_rows("INSERT INTO channels VALUES (2, 0, 7, 'Other root', 0);", 2);
  ASSERT_NE(other.got.first<Channels>(), nullptr);
  EXPECT_EQ(other.got.first<Channels>()->items.at(0).parent, 7);
}

}  // namespace
}  // namespace marvek::storage::murmur
