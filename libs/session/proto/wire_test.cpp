#include "session/proto/wire.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::proto {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Decodes with the decoder of the frame type and returns the connection's error text.
std::string error_text(ControlMessageType type, const Bytes& body) {
  auto decoded = decode_server_message(type_number(type), body);
  if (decoded) return "decoded";
  EXPECT_EQ(decoded.error().kind(), ConnectionError::Kind::Protocol);
  return decoded.error().message();
}

struct Malformed {
  const char* what;
  ControlMessageType type;
  const char* body;
  const char* text;  // after "Mumble protocol: failed to decode Protobuf message: "
};

TEST(ControlDecoding, MalformedBodiesFailWithTheirExactText) {
  using T = ControlMessageType;
  const Malformed cases[] = {
      {"zero first byte", T::Ping, "00", "invalid tag value: 0"},
      {"eleven-byte key", T::Ping, "80 80 80 80 80 80 80 80 80 80 00", "invalid varint"},
      {"tenth byte 2", T::Ping, "80 80 80 80 80 80 80 80 80 02", "invalid varint"},
      {"key past 32 bits", T::Ping, "80 80 80 80 10", "invalid key value: 4294967296"},
      {"wire type 6", T::Ping, "0E", "invalid wire type value: 6"},
      {"wire type 7", T::Ping, "0F", "invalid wire type value: 7"},
      {"float sent as varint", T::Ping, "40 01",
       "Ping.udp_ping_avg: invalid wire type: Varint (expected ThirtyTwoBit)"},
      {"float cut short", T::Ping, "45 00 00", "Ping.udp_ping_avg: buffer underflow"},
      {"varint value cut short", T::Reject, "08 80", "Reject.type: invalid varint"},
      {"string past the end", T::TextMessage, "2A 05 61", "TextMessage.message: buffer underflow"},
      {"nested record over its length", T::ACL, "22 03 08 01 10 01",
       "Acl.acls: delimited length exceeded"},
      {"nested record past the end", T::UserStats, "22 05 08",
       "UserStats.from_client: buffer underflow"},
      {"bad key inside a nested record", T::UserStats, "22 01 00",
       "UserStats.from_client: invalid tag value: 0"},
      {"nested field with the wrong wire type", T::UserStats, "22 02 0A 00",
       "Stats.good: UserStats.from_client: invalid wire type: LengthDelimited (expected Varint)"},
      {"packed run over its length", T::ChannelState, "22 02 01 80 01",
       "ChannelState.links: delimited length exceeded"},
      {"packed run with a cut varint", T::ChannelState, "22 01 80",
       "ChannelState.links: invalid varint"},
      {"repeated number with a fixed wire type", T::ChannelState, "25 00 00 00 00",
       "ChannelState.links: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"end group outside a group", T::UserStats, "A4 01", "unexpected end group tag"},
      {"group closed by another number", T::UserStats, "A3 01 AC 01", "unexpected end group tag"},
      {"group never closed", T::UserStats, "A3 01", "invalid varint"},
      {"unlisted fixed64 cut short", T::UserStats, "A1 01 00 00 00", "buffer underflow"},
      {"unlisted bytes past the end", T::UserStats, "A2 01 04 00", "buffer underflow"},
      {"unlisted field inside a nested record", T::UserStats, "22 03 2D 00 00",
       "UserStats.from_client: buffer underflow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(c.type, hex(c.body)),
              std::string("Mumble protocol: failed to decode Protobuf message: ") + c.text)
        << c.what;
  }
}

// A top-level unlisted group (field 20) holding `depth` - 1 nested groups, the innermost
// holding `inner`.
Bytes nested_groups(int depth, std::string_view inner = "") {
  Bytes body;
  for (int i = 0; i < depth; ++i) body.insert(body.end(), {0xA3, 0x01});
  const Bytes middle = hex(inner);
  body.insert(body.end(), middle.begin(), middle.end());
  for (int i = 0; i < depth; ++i) body.insert(body.end(), {0xA4, 0x01});
  return body;
}

// Servers pass on what another client wrote as it came: bytes that are not UTF-8 become U+FFFD,
// one for each bad piece, and the rest of the text and of the body stand.
TEST(ControlDecoding, TextsThatAreNotUtf8ArriveWithReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  auto text = decode_control<TextMessage>(hex("2A 06 61 FF C3 28 62 E2 08 07"));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->message, "a" + r + r + "(b" + r);
  EXPECT_EQ(text->actor, 7u);

  auto users = decode_control<UserList>(hex("0A 02 08 01 0A 05 08 02 12 01 C0"));
  ASSERT_TRUE(users);
  ASSERT_EQ(users->users.size(), 2u);
  EXPECT_EQ(users->users[1].name, r);
  auto stats = decode_control<UserStats>(hex("62 03 12 01 FF"));
  ASSERT_TRUE(stats && stats->version);
  EXPECT_EQ(stats->version->release, r);
}

TEST(ControlDecoding, SkipsUnlistedGroupsWithinTheNestingBudget) {
  EXPECT_TRUE(decode_control<UserStats>(nested_groups(100)));
  const std::string limit =
      "Mumble protocol: failed to decode Protobuf message: recursion limit reached";
  EXPECT_EQ(error_text(ControlMessageType::UserStats, nested_groups(101)), limit);
  EXPECT_EQ(error_text(ControlMessageType::UserStats, nested_groups(100, "08 01")), limit);
  EXPECT_TRUE(decode_control<UserStats>(nested_groups(99, "08 01")));
}

TEST(ControlDecoding, EmptyBodiesGiveDefaultsAndAbsentFields) {
  auto codec = decode_control<CodecVersion>({});
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->alpha, 0);
  EXPECT_EQ(codec->beta, 0);
  EXPECT_TRUE(codec->prefer_alpha);
  EXPECT_FALSE(codec->opus);

  auto remove = decode_control<ChannelRemove>({});
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->channel_id, 0u);
  auto text = decode_control<TextMessage>({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, TextMessage{});
  // The type is read big-endian: 00 07 is ChannelState.
  const Bytes header = hex("00 07 00 00 00 00");
  const auto parsed = parse_control_header(std::span<const std::uint8_t, 6>(header.data(), 6));
  EXPECT_EQ(parsed, (ControlFrameHeader{7, 0}));
  auto state = decode_server_message(parsed.type, {});
  ASSERT_TRUE(state && *state);
  EXPECT_EQ(std::get<ChannelState>(**state), ChannelState{});
}

TEST(ControlDecoding, RepeatedAndSingularFieldsFollowArrivalOrder) {
  // links packed (1, 2, 300), then once unpacked (4).
  auto channel = decode_control<ChannelState>(hex("22 04 01 02 AC 02 20 04"));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->links, (std::vector<std::uint32_t>{1, 2, 300, 4}));

  // name twice: the second wins.
  auto user = decode_control<UserState>(hex("1A 01 61 1A 01 62"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name, "b");

  // from_client twice: good 5, then late 2; they merge.
  auto stats = decode_control<UserStats>(hex("22 02 08 05 22 02 10 02"));
  ASSERT_TRUE(stats);
  ASSERT_TRUE(stats->from_client);
  EXPECT_EQ(stats->from_client->good, 5u);
  EXPECT_EQ(stats->from_client->late, 2u);
  EXPECT_FALSE(stats->from_client->lost);

  // Field 20 with every skippable wire type, around a known field.
  auto skipped = decode_control<UserStats>(
      hex("A0 01 07 A1 01 00 00 00 00 00 00 00 00 08 09 A2 01 02 00 00 A5 01 00 00 00 00"));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->session, 9u);
}

// `count` copies of `element` back to back.
Bytes repeated(std::string_view element, std::size_t count) {
  const Bytes one = hex(element);
  Bytes body;
  body.reserve(one.size() * count);
  for (std::size_t i = 0; i < count; ++i) body.insert(body.end(), one.begin(), one.end());
  return body;
}

TEST(ControlDecoding, ServerListsKeepTheirFirstEntriesWhateverTheBodyHolds) {
  // A largest body of empty entries (two bytes each) keeps the first 100,000, and the vector
  // never grew past them.
  const Bytes empty_entries = repeated("0A 00", kMaxControlBody / 2);
  auto bans = decode_control<BanList>(empty_entries);
  ASSERT_TRUE(bans);
  EXPECT_EQ(bans->bans.size(), kMaxListedBans);
  EXPECT_LE(bans->bans.capacity(), kMaxListedBans);
  auto users = decode_control<UserList>(empty_entries);
  ASSERT_TRUE(users);
  EXPECT_EQ(users->users.size(), kMaxListedUsers);
  EXPECT_LE(users->users.capacity(), kMaxListedUsers);

  // An ACL keeps one group and one entry past the editor's limits, so they still refuse it.
  Bytes acl_body = repeated("1A 00", 3'000);
  const Bytes entries = repeated("22 00", 6'000);
  acl_body.insert(acl_body.end(), entries.begin(), entries.end());
  auto acl = decode_control<Acl>(acl_body);
  ASSERT_TRUE(acl);
  EXPECT_EQ(acl->groups.size(), kMaxAclGroups + 1);
  EXPECT_EQ(acl->acls.size(), kMaxAclEntries + 1);

  // Entries past the kept ones are still read: a broken one fails the body.
  Bytes broken = repeated("0A 00", kMaxListedBans + 5);
  const Bytes bad_name = hex("0A 03 1A 05 61");
  broken.insert(broken.end(), bad_name.begin(), bad_name.end());
  EXPECT_EQ(error_text(ControlMessageType::BanList, broken),
            "Mumble protocol: failed to decode Protobuf message: BanEntry.name: BanList.bans: "
            "buffer underflow");
}

// Lists of tiny elements a body can fill (each empty entry is two or three bytes) keep only
// what the client can use.
TEST(ControlDecoding, ListsOfTinyElementsKeepWhatTheClientUses) {
  const auto names = decode_control<QueryUsers>(repeated("12 00", 100'000));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->names.size(), kMaxQueriedNames);
  EXPECT_LE(names->names.capacity(), kMaxQueriedNames);
  const auto stats = decode_control<UserStats>(repeated("1A 00", 100'000));
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->certificates.size(), kMaxUnreadEntries);
  for (const char* entry : {"A2 01 00", "BA 01 00"}) {
    const auto user = decode_control<UserState>(repeated(entry, 100'000));
    ASSERT_TRUE(user) << entry;
    EXPECT_EQ(user->temporary_access_tokens.size() + user->listening_volume_adjustment.size(),
              kMaxUnreadEntries)
        << entry;
    EXPECT_LE(user->temporary_access_tokens.capacity(), kMaxUnreadEntries);
    EXPECT_LE(user->listening_volume_adjustment.capacity(), kMaxUnreadEntries);
  }
}

TEST(ControlDecoding, NumbersKeepTheirLowBitsWithoutRangeErrors) {
  // 4,294,967,296 in a uint32 reads as 0; 4,294,967,295 in an enum reads as -1.
  auto sync = decode_control<ServerSync>(hex("08 80 80 80 80 10"));
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->session, 0u);
  auto denied = decode_control<PermissionDenied>(hex("28 FF FF FF FF 0F"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->type, -1);
  // Any non-zero varint is true; a full 64-bit value survives in a uint64.
  auto config = decode_control<ServerConfig>(hex("18 02"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->allow_html, true);
  auto perms = decode_control<ServerSync>(hex("20 FF FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->permissions, UINT64_MAX);
}

TEST(ControlEncoding, WritesPresentFieldsInOrderAndPlainFieldsAlways) {
  QueryUsers query;
  query.ids = {1, 2};
  EXPECT_EQ(wire::encode(query), hex("08 01 08 02"));  // unpacked
  EXPECT_EQ(wire::encode(ChannelRemove{}), hex("08 00"));
  EXPECT_TRUE(wire::encode(CryptSetup{}).empty());

  UserState user;
  user.comment_hash = Bytes{0xAB};
  user.session = 3;
  EXPECT_EQ(wire::encode(user), hex("08 03 82 01 01 AB"));

  // A present false or zero is written; a negative int32 takes ten bytes.
  ChannelState channel;
  channel.temporary = false;
  channel.position = -1;
  EXPECT_EQ(wire::encode(channel), hex("40 00 48 FF FF FF FF FF FF FF FF FF 01"));

  UserStats stats;
  stats.from_server = Stats{};
  stats.from_server->lost = 7;
  stats.udp_ping_avg = 1.5f;
  EXPECT_EQ(wire::encode(stats), hex("2A 02 18 07 45 00 00 C0 3F"));

  // Plain strings and the prefer_alpha default are written even when empty or unchanged.
  EXPECT_EQ(wire::encode(TextMessage{}), hex("2A 00"));
  EXPECT_EQ(wire::encode(CodecVersion{}), hex("08 00 10 00 18 01"));
  const Bytes body = wire::encode(stats);
  EXPECT_EQ(body.capacity(), wire::encoded_len(stats));
}

}  // namespace
}  // namespace marvek::session::proto
