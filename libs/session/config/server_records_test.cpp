/*
 * Tests the JSON records for saved servers, managed servers, voice quality and the client
 * identity, down to exact refusal texts and written bytes. Input goes through json::from_text; a
 * bookmark then goes through check_bookmark, and outcome() joins both steps into one string for
 * the case table. The helpers with() and tokens() vary one valid bookmark, so a case shows just
 * what it changes. Written forms are compared with literal text and read back, which pins key
 * order as well as values. Managed entries take a further step through managed_bookmarks, which
 * shares a set of ids with its caller.
 */
#include "session/config/server_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::session::config {
namespace {

constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kAddressText = "Enter a hostname or IP address and a port from 1 to 65535.";
const std::string kIdentityText = "invalid saved server identity or certificate fingerprint";
const std::string kTokensText = "too many or oversized access tokens";

// What becomes of one bookmark of "servers.json": "ok", or the first refusal of the reader or of
// the checks.
std::string outcome(const std::string& bookmark) {
  // The brackets make the text a list of one. A refusal by the reader ends here, so an id such as
  // "x" can stand in the reader's cases although check_bookmark would refuse it.
  auto read = json::from_text<std::vector<ServerBookmark>>("[" + bookmark + "]");
  if (!read) return read.error().text();
  for (const auto& entry : *read) {
    if (auto checked = check_bookmark(entry); !checked) return checked.error().message();
  }
  return "ok";
}

// The valid bookmark with some keys given other values, or added.
std::string with(std::string_view fields) {
  // Starts from a bookmark that passes the checks, so a refusal comes from the given fields.
  // `fields` is a bare list of members without braces; cases that need a missing or repeated key
  // write out the whole object instead.
  json::Value bookmark = *json::parse(R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e",
      "name": "Lobby", "host": "voice.example", "port": 64738, "username": "alice"})");
  json::merge(bookmark, *json::parse("{" + std::string(fields) + "}"));
  return *json::print(bookmark, json::Style::Compact);
}

// A member for with(), holding `count` strings of `size` bytes: tokens(2, 3) gives "tokens":
// ["ttt", "ttt"].
std::string tokens(std::size_t count, std::size_t size) {
  std::string list = R"("tokens": [)";
  for (std::size_t i = 0; i < count; ++i) {
    list += (i ? ", \"" : "\"") + std::string(size, 't') + "\"";
  }
  return list + "]";
}

// Limits are tried on both sides: 64 tokens of 256 bytes pass, while 65 tokens or one of 257 bytes
// fail; a fingerprint has exactly 64 hex digits, so 63 and 65 fail. The last two cases break
// several rules at once and fix the order: address, then tokens, then identity.
TEST(ServerBookmark, ReadingAndValidityRules) {
  struct Case {
    std::string bookmark;
    std::string outcome;
  };
  const std::string fingerprint(64, 'A');
  // Unknown keys are refused in a bookmark and in a cached channel but passed over inside an icon.
  // A bookmark may also be an array in field order: five elements are enough because the later
  // fields have defaults, while one is too short.
  const Case cases[] = {
      {with(""), "ok"},
      // The reader.
      {R"({"id": "x", "name": "n", "host": "h", "username": "u"})", "missing field `port`"},
      {with(R"("port": 64738.0)"), "invalid type: floating point `64738.0`, expected u16"},
      {with(R"("port": 65536)"), "invalid value: integer `65536`, expected u16"},
      {with(R"("volume": 1)"),
       "unknown field `volume`, expected one of `id`, `name`, `host`, `port`, `username`, "
       "`certificate_sha256`, `cached_channels`, `tokens`, `auto_connect`, `icon`, "
       "`icon_checked_ms`, `last_channel`, `managed`"},
      {R"({"id": "x", "name": "n", "host": "h", "port": 1, "username": "u", "name": "n"})",
       "duplicate field `name`"},
      {with(R"("auto_connect": "yes")"), "invalid type: string \"yes\", expected a boolean"},
      {with(R"("last_channel": -1)"), "invalid value: integer `-1`, expected u32"},
      {with(R"("icon": {"width": 1, "height": 1, "rgba": "AAAAAA==", "extra": [1]})"), "ok"},
      {with(R"("cached_channels": [{"id": 1, "name": "a", "position": 0, "x": 1}])"),
       "unknown field `x`, expected one of `id`, `parent`, `name`, `position`"},
      {R"([")" + std::string(kId) + R"(", "n", "h", 1, "u"])", "ok"},
      {R"([")" + std::string(kId) + R"("])",
       "invalid length 1, expected struct ServerBookmark with 13 elements"},
      // Rule 1: the stored values are tested, not changed.
      {with(R"("port": 0)"), kAddressText},
      {with(R"("host": " voice.example ")"), "ok"},
      {with(R"("host": "[::1]")"), "ok"},
      {with(R"("host": "a b")"), kAddressText},
      {with(R"("username": "   ")"),
       "Enter a username of at most 128 bytes without control characters."},
      {with(R"("name": ")" + std::string(129, 'n') + "\""),
       "The server name must be at most 128 bytes without control characters."},
      // Rule 2.
      {with(tokens(64, 256)), "ok"},
      {with(tokens(65, 1)), kTokensText},
      {with(tokens(1, 257)), kTokensText},
      // Rule 3.
      {with(R"("id": "0F8FAD5BD9CB469FA16570867728950E")"), "ok"},
      {with(R"("id": "{0f8fad5b-d9cb-469f-a165-70867728950e}")"), "ok"},
      {with(R"("id": "URN:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E")"), "ok"},
      {with(R"("id": "lobby")"), kIdentityText},
      {with(R"("id": "0f8fad5b-d9cb-469f-a165-70867728950")"), kIdentityText},
      {with(R"("id": "0f8fad5b-d9cb-469f-a165_70867728950e")"), kIdentityText},
      {with(R"x("id": "(0f8fad5b-d9cb-469f-a165-70867728950e)")x"), kIdentityText},
      // Rule 4.
      {with(R"("certificate_sha256": ")" + fingerprint + "\""), "ok"},
      {with(R"("certificate_sha256": null)"), "ok"},
      {with(R"("certificate_sha256": ")" + std::string(63, 'a') + "\""), kIdentityText},
      {with(R"("certificate_sha256": ")" + std::string(65, 'a') + "\""), kIdentityText},
      {with(R"("certificate_sha256": ")" + std::string(63, 'a') + "g\""), kIdentityText},
      // The rules run in order.
      {with(R"("host": "", "id": "x", "tokens": [")" + std::string(300, 't') + "\"]"),
       kAddressText},
      {with(R"("id": "x", )" + tokens(65, 1)), kTokensText},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.bookmark), c.outcome) << c.bookmark;
}

TEST(ServerBookmark, MissingKeysTakeTheirDefaults) {
  auto read = json::from_text<ServerBookmark>(with(""));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->auto_connect);
  EXPECT_FALSE(read->managed);
  EXPECT_EQ(read->icon_checked_ms, 0);
  EXPECT_FALSE(read->icon);
  EXPECT_FALSE(read->last_channel);
  EXPECT_FALSE(read->certificate_sha256);
  EXPECT_TRUE(read->cached_channels.empty());
  // A channel's parent may be null or missing alike.
  auto channels = json::from_text<std::vector<CachedChannel>>(
      R"([{"id": 1, "parent": null, "name": "a", "position": -1}, [2, 3, "b", 0]])");
  ASSERT_TRUE(channels);
  // The second channel comes from the array form, whose order is id, parent, name, position. Its
  // parent is 3 although the list has no channel 3: the reader does not look for the parent.
  EXPECT_EQ(*channels, (std::vector<CachedChannel>{{1, std::nullopt, "a", -1}, {2, 3, "b", 0}}));
}

ServerBookmark sample() {
  ServerBookmark bookmark;
  bookmark.id = std::string(kId);
  bookmark.name = "Lobby";
  bookmark.host = "voice.example";
  bookmark.port = 64738;
  bookmark.username = "alice";
  bookmark.cached_channels = {{0, std::nullopt, "Root", 0}, {1, 0, "A", -1}};
  bookmark.tokens = {"t"};
  bookmark.icon_checked_ms = -5;
  return bookmark;
}

// The lean form drops cached_channels, icon, icon_checked_ms and last_channel. In the full form an
// absent icon has no key at all, while an absent last_channel or fingerprint is written as null.
// Spacing matters too, since servers.cpp joins the same full text by hand from single entries.
TEST(ServerBookmark, LeanAndFullWrittenForms) {
  const ServerBookmark bookmark = sample();
  EXPECT_EQ(*bookmarks_json(std::vector{bookmark}), R"([
  {
    "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
    "name": "Lobby",
    "host": "voice.example",
    "port": 64738,
    "username": "alice",
    "certificate_sha256": null,
    "tokens": [
      "t"
    ],
    "auto_connect": true,
    "managed": false
  }
])");
  EXPECT_EQ(*bookmarks_full_json(std::vector{bookmark}), R"([
  {
    "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
    "name": "Lobby",
    "host": "voice.example",
    "port": 64738,
    "username": "alice",
    "certificate_sha256": null,
    "cached_channels": [
      {
        "id": 0,
        "parent": null,
        "name": "Root",
        "position": 0
      },
      {
        "id": 1,
        "parent": 0,
        "name": "A",
        "position": -1
      }
    ],
    "tokens": [
      "t"
    ],
    "auto_connect": true,
    "icon_checked_ms": -5,
    "last_channel": null,
    "managed": false
  }
])");
  EXPECT_EQ(*bookmarks_json({}), "[]");

  // An icon is written where it belongs; both forms read back.
  ServerBookmark with_icon = bookmark;
  with_icon.icon = ServerIcon{1, 1, "AAAAAA=="};
  with_icon.last_channel = 1;
  EXPECT_EQ(*json::to_text(with_icon, json::Style::Compact),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Lobby",)"
            R"("host":"voice.example","port":64738,"username":"alice","certificate_sha256":null,)"
            R"("cached_channels":[{"id":0,"parent":null,"name":"Root","position":0},)"
            R"({"id":1,"parent":0,"name":"A","position":-1}],"tokens":["t"],"auto_connect":true,)"
            R"("icon":{"width":1,"height":1,"rgba":"AAAAAA=="},"icon_checked_ms":-5,)"
            R"("last_channel":1,"managed":false})");
  auto full =
      json::from_text<std::vector<ServerBookmark>>(*bookmarks_full_json(std::vector{with_icon}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->at(0), with_icon);
  auto lean = json::from_text<std::vector<ServerBookmark>>(*bookmarks_json(std::vector{with_icon}));
  ASSERT_TRUE(lean);
  // What the lean form leaves out comes back as defaults, so the check time goes from -5 to 0; the
  // other fields, tokens among them, have to survive.
  ServerBookmark expected = with_icon;
  expected.cached_channels.clear();
  expected.icon.reset();
  expected.icon_checked_ms = 0;
  expected.last_channel.reset();
  EXPECT_EQ(lean->at(0), expected);

  // The compact text of a tree; servers_metadata_text() ranks trees by its length when it has to
  // drop some.
  EXPECT_EQ(*channel_list_json(bookmark.cached_channels),
            R"([{"id":0,"parent":null,"name":"Root","position":0},)"
            R"({"id":1,"parent":0,"name":"A","position":-1}])");
}

// Long names are dropped before the count is cut. The other way round, ids 0 to 4095 would be
// taken first, nine of them would then fall out for their names, and 4,087 channels ending at id
// 4095 would be left.
TEST(ServerBookmark, StoredChannelTreesAreCleanedInOrder) {
  std::vector<CachedChannel> channels;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    channels.push_back({i, std::nullopt, std::string(i % 500 == 0 ? 513 : 512, 'c'), 0});
  }
  const auto cleaned = clean_cached_channels(channels);
  ASSERT_EQ(cleaned.size(), kMaxCachedChannels);
  // The ten long names go first (nine of them among the first 4,105), then 4,096 stay.
  EXPECT_EQ(cleaned.front().id, 1u);
  EXPECT_EQ(cleaned.back().id, 4104u);
}

// The first entry leaves out name, port, tokens and auto_connect. Its host is trimmed and freed of
// brackets; the name falls back to that text with its capitals kept, "Voice.Example", while the
// host itself is lowered to "voice.example".
TEST(ManagedServers, BecomeNormalisedManagedBookmarks) {
  auto file = json::from_text<ManagedFile>(R"({
    "settings": {"theme": "dark", "audio": {"transmit": "continuous"}},
    "servers": [
      {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "host": " [Voice.Example] ", "username": " u "},
      {"id": "1f8fad5b-d9cb-469f-a165-70867728950e", "name": "Ops", "host": "h", "port": 1,
       "username": "u", "tokens": ["a"], "auto_connect": false,
       "certificate_sha256": ")" + std::string(64, 'C') +
                                           R"("}
    ]})");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*json::print(file->settings.value, json::Style::Compact),
            R"({"theme":"dark","audio":{"transmit":"continuous"}})");

  // The caller owns the set and may pass it to several calls, so an id is refused when an earlier
  // call has already added it.
  std::set<std::string> seen;
  auto bookmarks = managed_bookmarks(file->servers, seen);
  ASSERT_TRUE(bookmarks) << bookmarks.error().message();
  ASSERT_EQ(bookmarks->size(), 2u);
  const ServerBookmark& first = bookmarks->at(0);
  EXPECT_EQ(first.id, kId);
  EXPECT_EQ(first.name, "Voice.Example");
  EXPECT_EQ(first.host, "voice.example");
  EXPECT_EQ(first.port, 64738);
  EXPECT_EQ(first.username, "u");
  EXPECT_TRUE(first.auto_connect);
  // Set by the conversion and not by the file, whose entries may not have a managed key (see
  // FileRefusals).
  EXPECT_TRUE(first.managed);
  EXPECT_TRUE(first.tokens.empty());
  EXPECT_FALSE(first.certificate_sha256);
  const ServerBookmark& second = bookmarks->at(1);
  EXPECT_EQ(second.name, "Ops");
  EXPECT_FALSE(second.auto_connect);
  EXPECT_EQ(second.tokens, std::vector<std::string>{"a"});
  EXPECT_EQ(second.certificate_sha256, std::string(64, 'c'));
  EXPECT_EQ(seen.size(), 2u);

  // The same ids again, and refusals of the entries themselves.
  EXPECT_EQ(managed_bookmarks(file->servers, seen).error().message(),
            "two servers have the same id");
  // An empty set keeps the ids of the first call out of the way, so the entry's own fault decides.
  // Each bad entry starts again from the valid first one and has one field spoiled.
  std::set<std::string> fresh;
  ManagedServer bad = file->servers[0];
  bad.port = 0;
  EXPECT_EQ(managed_bookmarks(std::vector{bad}, fresh).error().message(), kAddressText);
  bad = file->servers[0];
  bad.id = "lobby";
  EXPECT_EQ(managed_bookmarks(std::vector{bad}, fresh).error().message(), kIdentityText);
}

// These refusals come from the reader, before managed_bookmarks() would run, so an id of "x" does
// not matter here. The texts name the known fields and their number, so a new field changes them.
TEST(ManagedServers, FileRefusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"settings": 5})", "invalid type: integer `5`, expected a map"},
      {R"({"other": 1})", "unknown field `other`, expected `settings` or `servers`"},
      {R"({"servers": [{"id": "x", "host": "h"}]})", "missing field `username`"},
      {R"({"servers": [[]]})", "invalid length 0, expected struct ManagedServer with 8 elements"},
      {R"({"servers": [{"id": "x", "host": "h", "username": "u", "managed": true}]})",
       "unknown field `managed`, expected one of `id`, `name`, `host`, `port`, `username`, "
       "`tokens`, `auto_connect`, `certificate_sha256`"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<ManagedFile>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.message) << c.text;
  }
  EXPECT_EQ(*json::from_text<ManagedFile>("{}"), ManagedFile{});
}

TEST(VoiceQualityAndIdentity, FormsAndRefusals) {
  // The caller gives the bitrate alone; version 1 is added by the writer. This text is indented,
  // while the identity's is compact.
  EXPECT_EQ(*voice_quality_json(96000), "{\n  \"version\": 1,\n  \"voice_bitrate\": 96000\n}");
  const ClientIdentity identity{{48, 130, 0}, SecretBytes(ByteView(Bytes{255}))};
  EXPECT_EQ(*identity_json(identity), R"({"certificate":[48,130,0],"private_key":[255]})");
  EXPECT_EQ(*json::from_text<ClientIdentity>(*identity_json(identity)), identity);
  // The reader accepts version 2 and leaves it in the record, so judging the version is up to
  // whoever uses the result.
  EXPECT_EQ(*json::from_text<VoiceQualityFile>(R"([2, 5])"), (VoiceQualityFile{2, 5}));

  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case voice[] = {
      {R"({"voice_bitrate": 1})", "missing field `version`"},
      {"[1]", "invalid length 1, expected struct VoiceQualityFile with 2 elements"},
      {R"({"version": 1, "voice_bitrate": -1})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : voice) {
    EXPECT_EQ(json::from_text<VoiceQualityFile>(c.text).error().text(), c.message) << c.text;
  }
  // 256 and -1 lie just outside the range of a byte, 0 to 255, and are refused as values; 1.0 is
  // refused as a type although it is a whole number.
  const Case identities[] = {
      {R"({"certificate": [256], "private_key": []})", "invalid value: integer `256`, expected u8"},
      {R"({"certificate": [-1], "private_key": []})", "invalid value: integer `-1`, expected u8"},
      {R"({"certificate": [1.0], "private_key": []})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"certificate": [], "private_key": [], "volume": 1})",
       "unknown field `volume`, expected `certificate` or `private_key`"},
      {"[[1]]", "invalid length 1, expected struct ClientIdentity with 2 elements"},
  };
  for (const auto& c : identities) {
    EXPECT_EQ(json::from_text<ClientIdentity>(c.text).error().text(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace marvek::session::config
