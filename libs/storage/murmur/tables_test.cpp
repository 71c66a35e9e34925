/*
 * Tests of the Murmur import that run it on small SQLite databases written from SQL text. Most
 * tests go through import_rows, which writes a database, imports one server from it and hands back
 * the records with their notes gathered into one list. Those tests compare both, since a value the
 * import cannot use shows up as a note as well as a gap. Others compare the user batches, or the
 * bytes a RecordSink writes, with what emit_batched and the frame codec make of the same records.
 * The Base64 test stands apart: it calls base64_into directly and needs no database.
 */
#include "storage/murmur/tables.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "storage/murmur/fixture_test.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::murmur {
namespace {

using marvek::testing::TempDir;
using testing::Captured;
using testing::kLegacyTables;
using testing::kTables16;
using testing::write_database;

// Result of one import. The notes are also still in `got`, inside their Notes records; `notes`
// repeats their text in order of arrival.
struct Imported {
  Captured got;
  std::vector<std::string> notes;
};

// Runs the table script and then `rows` as one SQL script in a fresh directory, so no test sees
// another's data. A failed import is reported but does not stop the test: the records emitted up
// to that point are still returned, which is why callers check their pointers before using them.
Imported import_rows(const std::string& rows, std::int64_t server = 1,
                     std::string_view tables = kLegacyTables) {
  TempDir dir;
  write_database(dir / "murmur.sqlite", std::string(tables) + rows);
  Imported out;
  auto result = import_murmur(dir / "murmur.sqlite", server, out.got.emit());
  EXPECT_TRUE(result) << result.error();
  // Notes may arrive in more than one record, so all of them are joined and the expectations do
  // not depend on how they were split.
  for (const auto& r : out.got.records) {
    if (const auto* n = std::get_if<Notes>(&r.kind)) {
      out.notes.insert(out.notes.end(), n->items.begin(), n->items.end());
    }
  }
  return out;
}

// A key may hold letters, digits and underscores and be up to 128 bytes long. An empty value is
// kept, a NULL value drops its row without a note, and a repeated key stays twice in row order
// rather than being merged. The row of server 2 must leave no trace at all.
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
  // The notes follow row order. The four alike are for 'a-b', 'a b', the accented key and the
  // empty key, which counts as a character error, not as a missing key.
  EXPECT_EQ(out.notes, (std::vector<std::string>{chars, chars, chars, chars,
                                                 "config: a key: 129 bytes, over the limit; "
                                                 "ignored",
                                                 "config: a key: malformed, ignored",
                                                 "config blob: malformed, ignored"}));
}

// A channel is dropped when it has no parent and its id is not 0, or when it has no usable name;
// an empty name is usable. Text ids are trimmed, so ' 12 ' is channel 12, while 12.5 is malformed.
// Channel 12 shows that a parent is not looked up: it keeps parent 9, which no row defines.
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
  // The fourth field shows how flags are read: 'TRUE' and ' false ' are accepted in any case and
  // with spaces, 2 counts as true, and both NULL and the malformed 'maybe' fall back to true. For
  // channel 5 the later of two rows with the same key wins.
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
  // Links are passed on as stored: the link of channel 3 to itself and its duplicate both survive.
  EXPECT_EQ(links->items, (std::vector<MurmurLink>{{1, 2}, {3, 3}, {3, 3}}));
  // One row can give several notes. The channel_info row with a NULL id and the key 'x' gives the
  // first two, and channels 6 and 8 each get one for the bad value and one for being skipped. Keys
  // 3 and -1 give none, and the channel_info notes come before those of channels, so that table is
  // read first.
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

// Covers the legacy forms of groups, ACLs, bans and users in one import, so that the order of
// their records and notes can be checked too.
TEST(MurmurTables, LegacyGroupsAclsBansAndUsers) {
  const std::string texture_2mib(2 * 1024 * 1024, 'v');
  const auto out = import_rows(
      "INSERT INTO groups VALUES (5, 1, 'admin', 0, 1, 0), (3, 1, 'ops', 0, 'maybe', NULL),"
      "(9, 1, NULL, 0, 1, 1), (10, 1, 'x', NULL, 1, 1);"
      "INSERT INTO group_members VALUES (5, 1, 2, 1), (5, 1, 3, 0), (5, 1, 2, 1),"
      "(8, 1, 4, 1), (3, 1, 4, NULL);"
      "INSERT INTO acl VALUES (1, 0, 1, 2, NULL, 1, 0, 16, 32), (1, 0, 2, NULL, '~sub', NULL, 'x',"
      "NULL, 'y');"
      "INSERT INTO bans VALUES (1, x'00000000000000000000ffffc0000201', 128, 'n', NULL, 'r',"
      "'2024-01-02 03:04:05', 60), (1, x'20010db8000000000000000000000001', 64, NULL, 'h', NULL,"
      "NULL, NULL), (1, x'c0000201', 32, NULL, NULL, NULL, NULL, NULL), (1, x'" +
      std::string(34, 'a') +
      "', 1, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO users VALUES (1, 0, 'SuperUser', 'hash', 'salt', 16000, 0, x'', NULL),"
      "(1, 2, 'bob', NULL, NULL, 'x', 3, x'000102', '2024-05-06'), (1, 3, NULL, NULL, NULL, NULL,"
      "NULL, NULL, NULL);"
      "INSERT INTO user_info VALUES (1, 2, 1, '" +
      texture_2mib +
      "'), (1, 2, 2, 'comment'), (1, 2, 3, 'email'), (1, 2, 3, 'later'), (1, 0, 4, 'other');");
  const auto* groups = out.got.first<Groups>();
  ASSERT_NE(groups, nullptr);
  // Group 3 comes before group 5 although it was inserted after it. Members are split by their
  // last column into added and removed, and the repeated member row is kept, hence {2, 2}.
  EXPECT_EQ(groups->items, (std::vector<MurmurGroup>{{0, "ops", true, true, {}, {}},
                                                     {0, "admin", true, false, {2, 2}, {3}}}));
  const auto* acls = out.got.first<Acls>();
  ASSERT_NE(acls, nullptr);
  // NULL and malformed columns take the same defaults, true for the two apply flags and 0 for the
  // permission masks, but only the malformed ones, 'x' and 'y', leave a note.
  EXPECT_EQ(acls->items, (std::vector<MurmurAcl>{{0, 1, 2, std::nullopt, true, false, 16, 32},
                                                 {0, 2, std::nullopt, "~sub", true, true, 0, 0}}));
  const auto* bans = out.got.first<Bans>();
  ASSERT_NE(bans, nullptr);
  // A ban whose address cannot be used still gives a record, with no address. The address must be
  // 16 bytes: the third row has 4, and the fourth has 34 hex digits, which is 17 bytes and over
  // the limit.
  ASSERT_EQ(bans->items.size(), 4u);
  EXPECT_EQ(bans->items[0], (MurmurBan{"::ffff:192.0.2.1", 128, "n", std::nullopt, "r",
                                       "2024-01-02 03:04:05", 60}));
  EXPECT_EQ(bans->items[1].address, "2001:db8::1");
  EXPECT_EQ(bans->items[2].address, std::nullopt);
  EXPECT_EQ(bans->items[3].address, std::nullopt);
  const auto* users = out.got.first<Users>();
  ASSERT_NE(users, nullptr);
  ASSERT_EQ(users->items.size(), 2u);
  EXPECT_EQ(users->items[0], (MurmurUser{0, "SuperUser", "hash", "salt", 16000, 0, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, false}));
  // The texture bytes 00 01 02 become "AAEC", and an empty texture, as for user 0, becomes none.
  // For the repeated property 3 the later row wins. The 2 MiB property appears nowhere in the
  // record and gives no note.
  EXPECT_EQ(users->items[1], (MurmurUser{2, "bob", std::nullopt, std::nullopt, std::nullopt, 3,
                                         "2024-05-06", "later", "comment", "AAEC", true}));
  // Pins the order in which the kinds are emitted; each appears once, so no table here is split
  // over several records.
  EXPECT_EQ(out.got.kinds(), (std::vector<std::size_t>{0, 3, 4, 6, 8, 9, 10}));
  EXPECT_EQ(out.notes, (std::vector<std::string>{
                           "group 3: inherit: malformed, ignored",
                           "groups: a row: missing, row skipped",
                           "group_members: group 8 does not exist; skipped",
                           "group_members: a row: missing, row skipped",
                           "ACL 2 in channel 0: malformed, ignored",
                           "ACL 2 in channel 0: malformed, ignored",
                           "ban 3: address of 4 bytes; ignored",
                           "ban 4: 17 bytes, over the limit; ignored",
                           "user 2: malformed, ignored",
                           "user 3: no usable name; skipped",
                       }));
}

// The cases cover the choices in shortening zeros: the longest run becomes "::" (2001:0:0:1::1),
// the first of two equal runs is taken (2001:db8::1:0:0:1), and a single zero group stays written
// out (2001:db8:0:1:1:1:1:1). Hex digits come out in lower case.
TEST(MurmurTables, LegacyBanAddressesAreWrittenInTheirRfc5952Form) {
  struct Case {
    std::string_view hex;
    std::string_view text;
  };
  // Only a mapped address keeps a dotted tail: the compatible and translated forms are hex.
  const std::vector<Case> cases = {
      {"00000000000000000000000001020304", "::102:304"},
      {"00000000000000000000ffffc0000201", "::ffff:192.0.2.1"},
      {"0000000000000000ffff000001020304", "::ffff:0:102:304"},
      {"20010db8000000000000000000000001", "2001:db8::1"},
      {"00000000000000000000000000000001", "::1"},
      {"00000000000000000000000000000000", "::"},
      {"00010000000000000000000000000000", "1::"},
      {"20010db8000000010001000100010001", "2001:db8:0:1:1:1:1:1"},
      {"20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
      {"20010000000000010000000000000001", "2001:0:0:1::1"},
      {"FE80000000000000ABCD00000000EF01", "fe80::abcd:0:0:ef01"},
  };
  std::string rows = "INSERT INTO bans VALUES ";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rows += fmt::format("{}(1, x'{}', 128, NULL, NULL, NULL, NULL, NULL)", i == 0 ? "" : ", ",
                        cases[i].hex);
  }
  const auto out = import_rows(rows + ";");
  const auto* bans = out.got.first<Bans>();
  ASSERT_NE(bans, nullptr);
  // Must be fatal: the loop below indexes the bans by case number.
  ASSERT_EQ(bans->items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(bans->items[i].address, std::string(cases[i].text)) << cases[i].hex;
  }
  EXPECT_TRUE(out.notes.empty());
}

// Rows are fetched into cells reused from page to page: values of changing kinds and sizes over
// several pages must come out as each row holds them, and textures of every length modulo 3 as
// padded standard Base64.
TEST(MurmurTables, UsersOverSeveralPagesKeepTheirOwnValues) {
  // The columns repeat with different periods (3, 2, 4 and 5), so neighbouring rows combine kinds
  // differently and a value left in a reused cell would show. Row 4, for example, has a password
  // of four 'p', a bad salt, a one-byte texture and a date, and row 5 has the integer 5, 's', two
  // bytes and NULL.
  const auto out = import_rows(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70) "
      "INSERT INTO users SELECT 1, i, 'user-' || i, CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN "
      "printf('%.*c', i, 'p') ELSE i END, CASE i % 2 WHEN 0 THEN x'00ff' ELSE 's' END, NULL, "
      "NULL, CASE i % 4 WHEN 0 THEN x'ff' WHEN 1 THEN x'fffe' WHEN 2 THEN x'fbff00' ELSE NULL END, "
      "CASE i % 5 WHEN 0 THEN NULL ELSE '2024-01-' || i END FROM n;");
  // The users are gathered from every Users record, as they need not arrive in one.
  std::vector<MurmurUser> users;
  for (const auto& r : out.got.records) {
    if (const auto* u = std::get_if<Users>(&r.kind)) {
      users.insert(users.end(), u->items.begin(), u->items.end());
    }
  }
  ASSERT_EQ(users.size(), 70u);
  for (std::int64_t i = 1; i <= 70; ++i) {
    const MurmurUser& user = users[static_cast<std::size_t>(i - 1)];
    SCOPED_TRACE(i);
    EXPECT_EQ(user.user_id, i);
    EXPECT_EQ(user.name, "user-" + std::to_string(i));
    // An integer password must come out as its decimal text, and the repeated 'p' makes the length
    // change from row to row, up to 70 in row 70.
    const std::optional<std::string> password =
        i % 3 == 0   ? std::nullopt
        : i % 3 == 1 ? std::optional<std::string>(std::string(static_cast<std::size_t>(i), 'p'))
                     : std::optional<std::string>(std::to_string(i));
    EXPECT_EQ(user.password_hash, password);
    EXPECT_EQ(user.salt, i % 2 == 0 ? std::nullopt : std::optional<std::string>("s"));
    // Indexed by i % 4: the encodings of one, two and three bytes, with two, one and no padding
    // characters, then no texture.
    const char* const textures[] = {"/w==", "//4=", "+/8A", nullptr};
    const char* texture = textures[i % 4];
    EXPECT_EQ(user.texture, texture ? std::optional<std::string>(texture) : std::nullopt);
    EXPECT_EQ(user.last_active, i % 5 == 0
                                    ? std::nullopt
                                    : std::optional<std::string>("2024-01-" + std::to_string(i)));
  }
  // The salt x'00ff' of even rows is not UTF-8.
  EXPECT_EQ(out.notes.size(), 35u);
}

// In this schema an ACL names its target by group id, meta group number, access token or user, and
// the import must fold that into the one group string of MurmurAcl. An ACL whose group or meta
// group cannot be resolved is skipped, since it has no target left.
TEST(MurmurTables, Acls16NameGroupsMetaGroupsAndTokensWithModifiers) {
  const auto out = import_rows(
      "INSERT INTO groups VALUES (4, 1, 'admin', 0, 1, 1);"
      "INSERT INTO access_control_lists VALUES"
      "(1, 0, 1, NULL, NULL, 4, NULL, '!;,x;~', 1, 1, 1, 0),"
      "(1, 0, 2, NULL, 4, 1, 'tok', ';;', 0, 1, 2, 0),"
      "(1, 0, 3, NULL, NULL, NULL, 'tok', NULL, 1, 0, 3, 0),"
      "(1, 0, 4, NULL, NULL, 7, NULL, NULL, 1, 1, 4, 0),"
      "(1, 0, 5, NULL, 6, NULL, NULL, NULL, 1, 1, 5, 0),"
      "(1, 0, 6, 3, NULL, NULL, NULL, NULL, 1, 1, 6, 0);"
      "INSERT INTO bans VALUES (1, '2001:DB8::1', 64, 'n', 'h', 'r', '2024', 10);"
      "INSERT INTO channel_listeners VALUES (1, 2, 0, 0.5, 0), (1, 3, 0, 'loud', NULL);",
      1, kTables16);
  const auto* acls = out.got.first<Acls>();
  ASSERT_NE(acls, nullptr);
  ASSERT_EQ(acls->items.size(), 4u);
  // The modifiers are split at ';' and put back in a fixed place whatever their order: '!;,x;~'
  // around the meta group "in" gives "~!" before it and ",x" after it.
  EXPECT_EQ(acls->items[0].group, "~!in,x");
  // With a group id, a meta group and a token all set, the group id wins; the empty modifiers in
  // ';;' add nothing.
  EXPECT_EQ(acls->items[1].group, "admin");
  EXPECT_EQ(acls->items[2].group, "#tok");
  EXPECT_EQ(acls->items[3], (MurmurAcl{0, 6, 3, std::nullopt, true, true, 6, 0}));
  ASSERT_NE(out.got.first<Source>(), nullptr);
  EXPECT_EQ(*out.got.first<Source>(), (Source{"1.6", 10, {1, 2}}));
  ASSERT_NE(out.got.first<Bans>(), nullptr);
  // The address is text in this schema and passes through unchanged, upper case included, unlike
  // the legacy bytes.
  EXPECT_EQ(out.got.first<Bans>()->items.at(0),
            (MurmurBan{"2001:DB8::1", 64, "n", "h", "r", "2024", 10}));
  ASSERT_NE(out.got.first<Listeners>(), nullptr);
  EXPECT_EQ(out.got.first<Listeners>()->items,
            (std::vector<MurmurListener>{{2, 0, 0.5, false}, {3, 0, std::nullopt, true}}));
  EXPECT_EQ(out.notes,
            (std::vector<std::string>{"ACL 4 in channel 0: unknown meta group 7; skipped",
                                      "ACL 5 in channel 0: group 6 does not exist; skipped",
                                      "listener of user 3 in channel 0: malformed, ignored"}));
}

// Users are batched while they are read: the batches must be those emit_batched makes of the
// whole list. The first three users fill a batch to exactly 4 MiB, so the fourth opens the next.
TEST(MurmurTables, UsersAreBatchedAsTheWholeListWouldBe) {
  // Encoded size of a user as the codec counts it. The texture is given in raw bytes and counted
  // as padded Base64: 1,048,576 bytes become 1,398,104 characters.
  const auto size_of = [](std::int64_t id, std::size_t name, std::size_t texture) {
    MurmurUser user;
    user.user_id = id;
    user.name = std::string(name, 'n');
    user.texture = std::string(4 * ((texture + 2) / 3), 'A');
    return ipc::framing::encoded_size(user);
  };
  constexpr std::size_t kFull = 1'048'576;
  // What the third user must take up to end the batch exactly at kBatchBytes. Three full textures
  // alone would be 4,194,312 characters, 8 more than 4 MiB, so the third has to be a little
  // shorter.
  const std::size_t rest = kBatchBytes - size_of(1, 1, kFull) - size_of(2, 1, kFull);
  std::size_t name = 0, texture = 0;
  // Base64 grows in steps of four characters, so the texture length alone cannot hit every size; a
  // name of one to four characters fills the steps between. A name of 0 means nothing found yet
  // and ends the outer loop once it changes.
  for (std::size_t t = kFull; t > kFull - 64 && name == 0; --t) {
    for (std::size_t n = 1; n <= 4; ++n) {
      if (size_of(3, n, t) == rest) {
        name = n;
        texture = t;
        break;
      }
    }
  }
  ASSERT_NE(name, 0u);
  const auto out = import_rows(fmt::format(
      "INSERT INTO users VALUES (1, 1, 'n', NULL, NULL, NULL, NULL, zeroblob({0}), NULL),"
      "(1, 2, 'n', NULL, NULL, NULL, NULL, zeroblob({0}), NULL),"
      "(1, 3, printf('%.*c', {1}, 'n'), NULL, NULL, NULL, NULL, zeroblob({2}), NULL),"
      "(1, 4, 'n', NULL, NULL, NULL, NULL, NULL, NULL),"
      "(1, 5, 'n', NULL, NULL, NULL, NULL, zeroblob({0}), NULL);",
      kFull, name, texture));
  Users all;
  std::vector<MurmurRecord> batches;
  for (const auto& r : out.got.records) {
    if (const auto* u = std::get_if<Users>(&r.kind)) {
      batches.push_back(r);
      all.items.insert(all.items.end(), u->items.begin(), u->items.end());
    }
  }
  // Checked before `all` is moved into the expected record below.
  ASSERT_EQ(all.items.size(), 5u);
  testing::Captured expected;
  ASSERT_TRUE(emit_batched(expected.emit(), MurmurRecord{std::move(all)}));
  ASSERT_EQ(batches.size(), 2u);
  // The third user still belongs to the first batch, so a batch may be exactly as large as the
  // limit.
  EXPECT_EQ(std::get<Users>(batches[0].kind).items.size(), 3u);
  EXPECT_EQ(batches, expected.records);
}

// A texture far over its limit is refused by its size alone: it is never read into memory.
TEST(MurmurTables, AnOversizedTextureIsRefusedWithoutBeingRead) {
  constexpr std::int64_t kHuge = 48 * 1'048'576;
  TempDir dir;
  write_database(dir / "murmur.sqlite",
                 std::string(kLegacyTables) +
                     fmt::format("INSERT INTO users VALUES (1, 20, 'big', NULL, NULL, NULL, NULL, "
                                 "zeroblob({}), NULL);",
                                 kHuge));
  // Resets SQLite's high-water mark to what is in use now. It has to come after write_database, or
  // the memory spent on writing the blob would count against the import; this is also why
  // import_rows is not used here.
  sqlite3_memory_highwater(1);
  Captured got;
  auto result = import_murmur(dir / "murmur.sqlite", 1, got.emit());
  ASSERT_TRUE(result) << result.error();
  // The bound is 12 MiB, well below the 48 MiB that holding the blob would take.
  EXPECT_LT(sqlite3_memory_highwater(0), kHuge / 4);
  std::vector<std::string> notes;
  for (const auto& r : got.records) {
    if (const auto* n = std::get_if<Notes>(&r.kind))
      notes.insert(notes.end(), n->items.begin(), n->items.end());
  }
  EXPECT_THAT(notes, ::testing::Contains(fmt::format(
                         "user 20: texture: {} bytes, over the limit; ignored", kHuge)));
}

// The worker's sink writes the users' batches from the bytes they were encoded into, and every
// other record through the codec, under one id counter: its output must be the frames the codec
// builds of the records a plain emit is handed, byte for byte. Textures of 1 MiB put the users in
// two batches.
TEST(MurmurTables, TheSinksFramesAreTheCodecsFramesOfTheRecords) {
  TempDir dir;
  // The database is written once and imported twice, because randomblob gives other bytes on each
  // run. Users 1, 5 and 9 have the 1 MiB textures; their Base64 together is just over 4 MiB, so
  // user 9 starts the second batch.
  write_database(
      dir / "murmur.sqlite",
      std::string(kLegacyTables) +
          "INSERT INTO config VALUES (1, 'welcometext', 'hi');"
          "INSERT INTO channels VALUES (1, 0, NULL, 'Root', 1);"
          "INSERT INTO user_info VALUES (1, 2, 1, 'x'), (1, 2, 2, 'two'), "
          "(1, 3, 3, 'three');"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
          "INSERT INTO users SELECT 1, i, 'user-' || i, CASE i % 3 WHEN 0 THEN NULL "
          "ELSE hex(i) END, CASE i % 2 WHEN 0 THEN x'00ff' ELSE 's' END, 16000, "
          "i - 5, CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN randomblob(1048576) ELSE "
          "randomblob(i) END, CASE i % 5 WHEN 0 THEN 7 ELSE '2024-01-' || i END FROM n;");
  const auto frames = dir / "frames";
  {
    // The block closes the file before it is read back. The sink is declared after the descriptor
    // it borrows, so it is destroyed first, while the descriptor is still open.
    const UniqueFd out(::open(frames.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(out);
    RecordSink sink(out.get());
    ASSERT_TRUE(import_murmur(dir / "murmur.sqlite", 1, sink.callable()));
  }
  Captured got;
  ASSERT_TRUE(import_murmur(dir / "murmur.sqlite", 1, got.emit()));
  const auto kinds = got.kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kUsersIndex), 2);
  Bytes expected;
  std::uint64_t id = 0;
  for (const auto& record : got.records) {
    // Ids start at 1 and run across all kinds of record, so a frame left out or numbered apart
    // would change the bytes of those after it.
    const auto frame = ipc::framing::encode_frame(++id, record, kRecordFrameLimit);
    ASSERT_TRUE(frame);
    expected.insert(expected.end(), frame->begin(), frame->end());
  }
  const auto written = files::read_limited(frames, 64 << 20);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), expected.size());
  // Compared as a plain bool, so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(*written == expected);
}

// The users reader against a pinned digest of the frames it gave before it read columns straight
// from the statement: a fixed-seed table whose every column takes every storage class, caps
// exceeded, text that is not UTF-8, and user properties, in both schema generations.
TEST(MurmurTables, UsersOfEveryValueKindKeepTheirStream) {
  // The engine's sequence for a seed is fixed by the standard, and taking a remainder avoids the
  // library's distributions, whose results differ between implementations. Adding, removing or
  // reordering a draw changes the rows after it, and with them both digests.
  std::mt19937_64 random(99);
  const auto pick = [&](std::uint64_t n) { return random() % n; };
  const auto hex = [&](std::size_t bytes) {
    std::string text = "x'";
    for (std::size_t i = 0; i < bytes; ++i) text += fmt::format("{:02x}", pick(256));
    return text + "'";
  };
  // An integer column's value: two draws in nine give the plain number, the others NULL, padded
  // text, a whole or fractional real, a blob, 70 digits that overflow 64 bits, or a doubled sign.
  const auto integer = [&](std::int64_t usual) -> std::string {
    switch (pick(9)) {
      case 0:
        return "NULL";
      case 1:
        return fmt::format("' {} '", usual);
      case 2:
        return fmt::format("{}.0", usual);
      case 3:
        return "2.5";
      case 4:
        return "x'01'";
      case 5:
        return "'" + std::string(70, '7') + "'";
      case 6:
        return "'+-3'";
      default:
        return std::to_string(usual);
    }
  };
  // `usual` is put between quotes as it is, so it must not contain one. Of the two blobs, ff41 is
  // not UTF-8 and c3a9 is.
  const auto text = [&](std::string usual, std::size_t limit) -> std::string {
    switch (pick(11)) {
      case 0:
        return "NULL";
      case 1:
        return std::to_string(pick(1000));
      case 2:
        return "1.25";
      case 3:
        return "x'ff41'";
      case 4:
        return "x'c3a9'";
      case 5:
        // Exactly at the limit or one byte over it, for example 256 or 257 characters, so both
        // sides of the cap are hit.
        return fmt::format("printf('%.*c', {}, 'a')", limit + pick(2));
      case 6:
        return "''";
      default:
        return "'" + usual + "'";
    }
  };
  std::string rows;
  for (int i = 0; i < 1500; ++i) {
    std::string texture;
    switch (pick(7)) {
      case 0:
        texture = "NULL";
        break;
      case 1:
        texture = "'abc'";
        break;
      case 2:
        texture = "5";
        break;
      case 3:
        texture = "x''";
        break;
      default:
        texture = hex(pick(70));
    }
    std::string active;
    switch (pick(6)) {
      case 0:
        active = "NULL";
        break;
      case 1:
        active = "20240101";
        break;
      case 2:
        active = "x'ff'";
        break;
      case 3:
        active = "'" + std::string(65, 'd') + "'";
        break;
      default:
        active = fmt::format("'2024-01-01 00:00:{:02}'", pick(60));
    }
    // About one row in twenty belongs to server 2 and must not reach the stream.
    rows +=
        fmt::format("INSERT INTO users VALUES ({}, {}, {}, {}, {}, {}, {}, {}, {});",
                    pick(20) == 0 ? 2 : 1, integer(i), text(fmt::format("user{}", i), 4096),
                    text(fmt::format("hash{}", pick(1u << 20)), 256), text("salt", 256),
                    integer(16000), integer(static_cast<std::int64_t>(pick(5))), texture, active);
    if (pick(4) == 0) {
      // The doubled braces leave a literal {properties} in the text, filled in for each schema
      // below, so both generations import the same drawn rows.
      rows += fmt::format("INSERT INTO {{properties}} VALUES (1, {}, {}, 'p{}');", i, pick(5), i);
    }
  }
  const struct {
    std::string_view tables;
    std::string_view properties;
    std::uint64_t digest;
  } generations[] = {{kLegacyTables, "user_info", 9132283384958612703u},
                     {kTables16, "user_properties", 16233120003839494435u}};
  for (const auto& g : generations) {
    // One transaction for the whole script spares a commit for each insert.
    std::string script = "BEGIN;" + rows + "COMMIT;";
    // The placeholder is 12 characters long, and the names put in its place do not contain it, so
    // the search comes to an end.
    for (std::size_t at; (at = script.find("{properties}")) != std::string::npos;) {
      script.replace(at, 12, g.properties);
    }
    const auto out = import_rows(script, 1, g.tables);
    // 64-bit FNV-1a over the encoded frames: each byte is xored in, then the product wraps modulo
    // 2^64. The Notes records are included, so a changed wording or order of notes changes the
    // digest as much as a changed user does.
    std::uint64_t digest = 14695981039346656037u;
    std::uint64_t id = 0;
    for (const auto& record : out.got.records) {
      const auto frame = ipc::framing::encode_frame(++id, record, kRecordFrameLimit);
      ASSERT_TRUE(frame);
      for (const auto byte : *frame)
        digest = (digest ^ static_cast<std::uint8_t>(byte)) * 1099511628211u;
    }
    // Makes sure the drawn rows really reach the paths for bad values, which a digest alone would
    // not show.
    EXPECT_GT(out.notes.size(), 1000u);
    EXPECT_EQ(digest, g.digest) << g.properties;
  }
}

}  // namespace
}  // namespace marvek::storage::murmur

namespace marvek::storage::murmur {
namespace {

// Textures are encoded several bytes at a time; against the plain one-character-at-a-time form
// on every length up to 300 and random bytes.
TEST(MurmurTables, TextureBase64IsThePlainEncoding) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Reference encoder. Up to three bytes are packed into 24 bits, with zeros for the missing ones,
  // and n bytes give n + 1 characters before the padding: the single byte ff becomes ff0000, read
  // as 63, 48, so "/w==". The unsigned cast keeps bytes above 7f from being sign-extended over the
  // others.
  const auto plain = [&](std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
      }
      for (std::size_t k = 0; k < 4; ++k) {
        out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
      }
    }
    return out;
  };
  std::mt19937 random(99);
  // Starts non-empty and is reused for every call, so base64_into must replace what it finds; for
  // the empty input the result must be empty too.
  std::string out = "left over";
  for (std::size_t size = 0; size <= 300; ++size) {
    for (int round = 0; round < 4; ++round) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      base64_into(bytes, out);
      ASSERT_EQ(out, plain(bytes)) << size;
    }
  }
}

}  // namespace
}  // namespace marvek::storage::murmur
