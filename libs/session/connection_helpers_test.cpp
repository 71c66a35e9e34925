/*
 * Exercises the connection helpers through their return values alone, with no running connection:
 * a test fills small tables or protocol records by hand, calls a helper and compares what comes
 * back. Several tests keep changing one record from check to check, so a field set earlier still
 * counts in later checks and their order matters. Error and refusal texts are compared as whole
 * strings, so a changed word in a helper fails here.
 */
#include "session/connection_helpers.hpp"

#include <gtest/gtest.h>

#include "session/connection_test_support.hpp"

namespace marvek::session::connection {
namespace {

TEST(ConnectionHelpers, CapabilitiesOpenRequests) {
  const std::optional<CapabilityList> plain;
  const std::optional<CapabilityList> history = CapabilityList{"history/1"};
  const std::optional<CapabilityList> typing = CapabilityList{"history/1", "typing/1"};
  const std::optional<CapabilityList> knock = CapabilityList{"knock/1"};
  struct Case {
    // Rows that pass a bare CapabilityList bind this reference to a temporary optional. Brace
    // initialization of the aggregate keeps that temporary alive as long as the array; with a
    // constructor in between it would be gone before the loop reads it.
    const std::optional<CapabilityList>& list;
    std::uint16_t type;
    bool sent;
  };
  const Case cases[] = {
      {history, 0x4E0D, false},
      {typing, 0x4E0D, true},
      {history, 0x4E01, true},
      {history, 0x4E12, true},
      {plain, 0x4E01, false},
      {knock, 0x4E60, false},
      {history, 0x4E02, false},  // a reply type needs nothing and is never sent
      {CapabilityList{"share/1"}, 0x4E93, true},
      {CapabilityList{"privacy/1"}, 0x4E36, true},
      {CapabilityList{"History/1"}, 0x4E01, false},
  };
  for (const Case& c : cases) EXPECT_EQ(request_supported(c.list, c.type), c.sent) << c.type;
  EXPECT_EQ(required_capability(0x4E2E), "mls/1");
  EXPECT_EQ(required_capability(0x4E1E), "kt/1");
  EXPECT_EQ(required_capability(0x4E08), "subscribe/1");
  EXPECT_FALSE(required_capability(0x4E00));

  EXPECT_TRUE(has_e2ee_capability(CapabilityList{"history/1", "e2ee/1"}));
  EXPECT_FALSE(has_e2ee_capability(CapabilityList{"E2EE/1"}));
  EXPECT_FALSE(has_e2ee_capability(std::nullopt));
  EXPECT_TRUE(has_hidden_channels_capability(CapabilityList{"hidden-channels/1"}));
  EXPECT_FALSE(has_hidden_channels_capability(CapabilityList{"hidden-channels/2"}));
}

TEST(ConnectionHelpers, UserAndChannelLookups) {
  const UserMap users = {{3, testing::user("ann", "k3", 30)},
                         {1, testing::user("bob", std::nullopt, 10)}};
  // Comparing addresses shows that the result points into the caller's map, not at a copy, so it
  // must not outlive that entry.
  EXPECT_EQ(user_by_session(3, users), &users.at(3));
  EXPECT_EQ(user_by_session(2, users), nullptr);
  EXPECT_EQ(user_by_session(std::nullopt, users), nullptr);
  // A missing session and an unknown one stay distinct outcomes, and the unknown one carries its
  // number.
  EXPECT_EQ(clone_user(std::nullopt, users), ClonedUser(NoSessionGiven{}));
  EXPECT_EQ(clone_user(2, users), ClonedUser(SessionNotFound{2}));
  EXPECT_EQ(clone_user(1, users), ClonedUser(users.at(1)));
  EXPECT_EQ(user_presence(3, users), (std::pair<std::uint32_t, std::uint64_t>{3, 30}));
  EXPECT_FALSE(user_presence(4, users));

  const ChannelMap channels = {{0, testing::channel(1)}, {5, testing::channel(2)}};
  // The asked-for id comes back with the verdict even on refusal. Channel 5 is in the map but
  // equals the last argument, 9 is not in the map, and a false first argument refuses even the
  // valid 0.
  EXPECT_EQ(valid_parent(true, 0, channels, 5), (std::pair<bool, std::uint32_t>{true, 0}));
  EXPECT_EQ(valid_parent(true, 5, channels, 5), (std::pair<bool, std::uint32_t>{false, 5}));
  EXPECT_EQ(valid_parent(true, 9, channels, 5), (std::pair<bool, std::uint32_t>{false, 9}));
  EXPECT_EQ(valid_parent(false, 0, channels, 5), (std::pair<bool, std::uint32_t>{false, 0}));
}

TEST(ConnectionHelpers, StaleActionExplanations) {
  const std::string kSession = "The original connection's user session changed.";
  const std::string kPresence = "The original connection's user presence changed.";
  const std::string kChannel =
      "The original channel was replaced or was not covered by this action.";
  const std::string kAuthority =
      "The original action authority changed. Reopen permissions on the intended channel.";
  const std::string kPermission = "You no longer have permission to edit this channel.";

  ConnectionTables base;
  base.own_session = 7;
  base.users = {{7, testing::user("me", "key", 70)}};
  base.channels = {{4, testing::channel(40)}, {5, testing::channel(50)}};
  base.permissions = {{4, 0x1}};
  // Channel 5 has stamp 51 here but 50 in the tables, and the unchanged row still does not get the
  // channel text: only the action's channel 4 is compared. Its entry stands last because one row
  // removes it with `pop_back`.
  const ActionAuthority authority{7, 70, {{5, 51}, {4, 40}}};
  const PreparedAction action{99, 4, 2};
  const PermissionRequest write_acl{4, 0x1};

  struct Case {
    const char* what;
    void (*change)(ConnectionTables&, ActionAuthority&);
    const std::string& text;
  };
  // After the reconnect, session 8 has no user entry either, yet the session text is expected, so
  // the session is compared before the presence. An emptied permission cache does not count as a
  // lost permission, in line with `action_permitted`, and ends in the general authority text.
  const Case cases[] = {
      {"unchanged", [](ConnectionTables&, ActionAuthority&) {}, kAuthority},
      {"reconnected", [](ConnectionTables& t, ActionAuthority&) { t.own_session = 8; }, kSession},
      {"not synced", [](ConnectionTables& t, ActionAuthority&) { t.own_session.reset(); },
       kSession},
      {"user replaced", [](ConnectionTables& t, ActionAuthority&) { t.users[7].stamp = 71; },
       kPresence},
      {"user gone", [](ConnectionTables& t, ActionAuthority&) { t.users.clear(); }, kPresence},
      {"channel replaced", [](ConnectionTables& t, ActionAuthority&) { t.channels[4].stamp = 41; },
       kChannel},
      {"channel not covered", [](ConnectionTables&, ActionAuthority& a) { a.channels.pop_back(); },
       kChannel},
      {"no channels", [](ConnectionTables& t, ActionAuthority&) { t.channels.clear(); }, kChannel},
      {"permission lost", [](ConnectionTables& t, ActionAuthority&) { t.permissions[4] = 0x2; },
       kPermission},
      {"nothing cached", [](ConnectionTables& t, ActionAuthority&) { t.permissions.clear(); },
       kAuthority},
  };
  for (const Case& c : cases) {
    ConnectionTables tables = base;
    ActionAuthority a = authority;
    c.change(tables, a);
    EXPECT_EQ(explain_stale_action(tables, a, action, write_acl),
              (StaleActionExplanation{99, 2, c.text}))
        << c.what;
  }
  // Without its third value the action gets no explanation, although the same tables gave the
  // authority text above.
  EXPECT_FALSE(
      explain_stale_action(base, authority, PreparedAction{99, 4, std::nullopt}, write_acl));
}

TEST(ConnectionHelpers, ServerTexts) {
  EXPECT_EQ(server_name_or_default(std::nullopt), "Server");
  EXPECT_EQ(server_name_or_default(std::string("Lobby")), "Lobby");

  EXPECT_EQ(prepare_description(std::nullopt, true), std::nullopt);
  EXPECT_EQ(prepare_description(std::string("a<b>\nwww.x.org"), false), "a<b>\nwww.x.org");
  EXPECT_EQ(prepare_description(std::string("a<b"), true), "a&lt;b");
  // Byte 262,144 falls inside a two-byte character: the cut keeps 262,143 bytes.
  std::string long_text(kMaxDescriptionBytes - 1, 'x');
  long_text += "\xC3\xA4";
  EXPECT_EQ(prepare_description(long_text, false)->size(), kMaxDescriptionBytes - 1);
  EXPECT_EQ(prepare_description(std::string(kMaxDescriptionBytes, 'y'), false)->size(),
            kMaxDescriptionBytes);

  // The last character takes bytes 3 to 5: a limit of 4 would split it, so the cut falls back to
  // 2, while 5 keeps it.
  EXPECT_EQ(cut_at_char_boundary("ab\xE2\x82\xAC", 4), "ab");
  EXPECT_EQ(cut_at_char_boundary("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(cut_at_char_boundary("a\xF0\x9F\x98\x80", 4), "a");
  EXPECT_EQ(cut_at_char_boundary("abc", 0), "");
}

TEST(ConnectionHelpers, VersionAndDenialTexts) {
  proto::Version v;
  EXPECT_FALSE(server_version_text(v));
  EXPECT_FALSE(server_software_text(v));
  v.version_v1 = 0x010400;
  EXPECT_EQ(server_version_text(v), "1.4.0");
  // Sixteen bits per part, and this field wins over `version_v1`, which is still set.
  v.version_v2 = 0x0001000500000000;
  EXPECT_EQ(server_version_text(v), "1.5.0");
  // 0x0203 is 515; the lowest sixteen bits are not shown.
  v.version_v2 = 0xFFFF'0203'0004'FFFF;
  EXPECT_EQ(server_version_text(v), "65535.515.4");
  v.release = " 1.5.0 ";
  EXPECT_EQ(server_software_text(v), "1.5.0");
  // U+3000 is a space outside ASCII, and it is trimmed as well.
  v.os = "Linux\u3000";
  v.release = "1.5.0";
  EXPECT_EQ(server_software_text(v), "1.5.0 Linux");
  v.release = std::string(254, 'r');
  v.os = "\xC3\xA4";  // would end at byte 257, inside the character
  // 254 + 1 + 2 bytes make 257 and 255 remain: the character goes whole and the joining space
  // stays, so trimming comes before joining and cutting.
  EXPECT_EQ(server_software_text(v), std::string(254, 'r') + " ");

  proto::PermissionDenied denied;
  EXPECT_EQ(permission_denied_text(denied), "Permission denied: that action");
  denied.permission = 0x8;
  EXPECT_EQ(permission_denied_text(denied), "Permission denied: Speak");
  denied.type = 8;
  // `permission` is still set, but this type's own text takes its place; a reason, set below, in
  // turn replaces both.
  denied.name = "x y";
  EXPECT_EQ(permission_denied_text(denied), "The name \"x y\" is not allowed.");
  denied.reason = "Go away";
  EXPECT_EQ(permission_denied_text(denied), "Go away");
}

TEST(ConnectionHelpers, MissingValuesEndTheConnection) {
  EXPECT_EQ(require_peer_certificate(std::optional<int>()).error().message(),
            "TLS: server did not present a certificate");
  EXPECT_EQ(require_peer_certificate(std::optional<int>(3)), 3);
  EXPECT_EQ(require_server_name(std::optional<std::string>()).error().message(),
            "TLS: invalid TLS server name");
  proto::ServerSync sync;
  EXPECT_EQ(require_sync_session(sync).error().message(),
            "Mumble protocol: ServerSync omitted session");
  sync.session = 4;
  EXPECT_EQ(require_sync_session(sync), 4u);
  const Bytes key(16, 1), nonce(16, 2);
  // One buffer a byte short of 16 is enough for a refusal, which becomes the connection's error.
  EXPECT_EQ(require_crypt_state(udp::new_crypt_state(key, nonce, Bytes(15, 3))).error().message(),
            "Mumble protocol: invalid UDP key");
  EXPECT_TRUE(require_crypt_state(udp::new_crypt_state(key, nonce, nonce)));
}

TEST(ConnectionHelpers, PolicyStatus) {
  using Kind = policy::ClientUpdateStatus::Kind;
  EXPECT_FALSE(policy_status_now(std::nullopt));
  proto::Policy p;
  EXPECT_EQ(policy_status_now(p)->kind, Kind::Current);
  p.minimum_client = 0x0000'0004'0000'0000;  // 0.4.0
  // In seconds, while the time passed below is in milliseconds: 2,000,000,000 s is
  // 2,000,000,000,000 ms, so one millisecond earlier the update is not yet required.
  p.minimum_client_from = 2'000'000'000;
  EXPECT_EQ(policy_update_status(p, 1'999'999'999'999).kind, Kind::RequiredFrom);
  EXPECT_EQ(policy_update_status(p, 2'000'000'000'000).kind, Kind::Required);
  p.minimum_client = 0x0000'0003'0000'0000;  // 0.3.0: this version
  p.recommended_client = 0x0000'0003'0001'0000;
  EXPECT_EQ(policy_update_status(p, 0).kind, Kind::Recommended);
}

TEST(ConnectionHelpers, IdentityAndChatRecords) {
  const CapabilityList caps{"e2ee/1", "kt-witness/1"};
  const auto id = server_identity(caps, "", "Voice.Example", 64738, 5);
  // The key lowers the host's case, while the name falls back to the host as typed when the given
  // name is empty.
  EXPECT_EQ(id.key, "voice.example:64738");
  EXPECT_EQ(id.name, "Voice.Example");
  EXPECT_TRUE(id.e2ee && id.witnessed);
  EXPECT_EQ(id.base, 5);
  const auto plain = server_identity(std::nullopt, "Lobby", "::1", 1, 0);
  EXPECT_EQ(plain.key, "::1:1");
  EXPECT_EQ(plain.name, "Lobby");
  EXPECT_FALSE(plain.e2ee || plain.witnessed);
  // Only ASCII letters are lowered: X becomes x, the two-byte letter keeps its bytes.
  EXPECT_EQ(address::lowercase_host_port("\xC3\x84Xy", 80), "\xC3\x84xy:80");

  EXPECT_FALSE(new_chat_send(std::nullopt, 1, "hi"));
  const std::array<std::uint8_t, 16> conversation{1, 2, 3};
  const auto a = new_chat_send(std::optional(conversation), std::string("ref"), "hi");
  const auto b = new_chat_send(std::optional(conversation), std::string("ref"), "hi");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text, "hi");
  EXPECT_EQ(a->conversation_id, conversation);
  EXPECT_EQ(a->reference, "ref");
  EXPECT_NE(a->message_id, b->message_id);
  // The high half of byte 6 and the top two bits of byte 8 mark a random, version 4 UUID.
  EXPECT_EQ(a->message_id[6] >> 4, 4);
  EXPECT_EQ(a->message_id[8] >> 6, 2);
}

}  // namespace
}  // namespace marvek::session::connection
