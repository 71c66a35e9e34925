/*
 * Runs tables of accepted and refused texts through parse_connect_target, then calls
 * target_from_invite directly. The accepted rows compare whole targets; the refused rows compare
 * the error kind and, for server entry errors, the kind of the entry error inside.
 */
#include "core/connect.hpp"

#include <gtest/gtest.h>

// Tables name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace marvek::core::connect {
namespace {

using Kind = ConnectTargetError::Kind;
using EntryKind = servers::ServerEntryError::Kind;

// 64 digits, the length a fingerprint must have; dropping one makes it malformed.
const std::string kDigits = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kToken = "AbCdEfGhIjKlMnOp";

TEST(ConnectTarget, Parses) {
  struct Case {
    std::string text;
    ConnectTarget want;
  };
  // Fields a row leaves out keep their defaults and are still compared, so a row also proves that
  // nothing else was set. For example, "u:@h" must leave the password unset.
  const Case cases[] = {
      {"mumble://alice@VOICE:5000/Lobby/Sub%20room",
       {.host = "voice", .channel_path = {"Lobby", "Sub room"}, .username = "alice", .port = 5000}},
      {"mumble://u:p%40ss@h", {.host = "h", .username = "u", .password = "p@ss"}},
      {"mumble://u:@h", {.host = "h", .username = "u"}},
      {"mumble://:pw@h", {.host = "h", .password = "pw"}},
      {"mumble://u@v@h", {.host = "h", .username = "u@v"}},
      {"MUMBLE://h", {.host = "h"}},
      {"mumble://[::1]:99/a", {.host = "::1", .channel_path = {"a"}, .port = 99}},
      {"mumble://[::1]junk", {.host = "::1"}},
      {"mumble://h/a+b//c/#frag/x", {.host = "h", .channel_path = {"a+b", "c"}}},
      {"mumble://h?fp=sha256:" + std::string(64, 'F') + "&policy=x+marvuke&fp",
       {.host = "h", .certificate_sha256 = std::string(64, 'f'), .requires_policy = true}},
      {"mumble://h?policy=marvek&x=%zz", {.host = "h", .requires_policy = true}},
      // Share links become targets.
      {"marvek://join/" + kToken + "#s=H:7&c=a/b&fp=sha256:" + kDigits + "&policy=marvek&n=x",
       {.host = "h",
        .channel_path = {"a", "b"},
        .certificate_sha256 = kDigits,
        .share_token = kToken,
        .port = 7,
        .requires_policy = true}},
  };
  for (const auto& c : cases) {
    auto target = parse_connect_target(c.text);
    ASSERT_TRUE(target) << c.text << ": " << target.error().debug();
    EXPECT_EQ(*target, c.want) << c.text;
  }
}

TEST(ConnectTarget, Refuses) {
  struct Case {
    std::string text;
    Kind kind;
    // Looked at only when the kind is ServerEntry; the other rows leave it at its default.
    EntryKind entry = EntryKind::Address;
  };
  // 65 segments, one too many. The trailing slash adds an empty piece, which does not count.
  std::string deep = "mumble://h/";
  for (int i = 0; i < 65; ++i) deep += "x/";
  const Case cases[] = {
      {"Mumble://h", Kind::FormatHint},
      {"mumble://h:", Kind::FormatHint},
      {"mumble://h:+", Kind::FormatHint},
      {"mumble://h:-1", Kind::FormatHint},
      {"mumble://h:65536", Kind::FormatHint},
      {"mumble://[::1", Kind::FormatHint},
      {"mumble://[::1]:", Kind::FormatHint},
      {"mumble://", Kind::ServerEntry},
      {"mumble:/", Kind::FormatHint},
      {"voice.example", Kind::FormatHint},
      {"mumble://h/" + std::string(2040, 'x'), Kind::FormatHint},
      {deep, Kind::FormatHint},
      {"mumble://h/" + std::string(513, 'x'), Kind::FormatHint},
      // A share link that fails is reported as a bad URL, not with its own message.
      {"marvek://join#s=h&fp=bad", Kind::FormatHint},
      {"mumble://h:0", Kind::ServerEntry},
      {"mumble://a%20b", Kind::ServerEntry},
      {"mumble://%20%20@h", Kind::ServerEntry, EntryKind::Username},
      {"mumble://h?fp=sha256:" + kDigits.substr(1), Kind::Fingerprint},
      {"mumble://h?fp=SHA256:" + kDigits, Kind::Fingerprint},
      {"mumble://u%4@h", Kind::InvalidPercentEncoding},
      {"mumble://h/%FF", Kind::NotUtf8},
      {"mumble://u%0A@h", Kind::ControlCharacters},
      {"mumble://h/%C2%9F", Kind::ControlCharacters},
      {"marvek://join#s=h:0", Kind::FormatHint},
  };
  for (const auto& c : cases) {
    auto target = parse_connect_target(c.text);
    ASSERT_FALSE(target) << c.text;
    // The debug text names the actual error kind in the failure output.
    EXPECT_EQ(target.error().kind(), c.kind) << c.text << ": " << target.error().debug();
    if (c.kind == Kind::ServerEntry) {
      EXPECT_EQ(target.error().entry_error().kind(), c.entry) << c.text;
    }
  }
  // 62 is the length of the hint text, so rewording the hint means changing this number.
  EXPECT_EQ(ConnectTargetError(Kind::FormatHint).message().size(), 62u);
  EXPECT_EQ(parse_connect_target("mumble://h:0").error().message(),
            "Enter a hostname or IP address and a port from 1 to 65535.");
}

TEST(ConnectTarget, FromInviteChecksAgain) {
  // Building the invite by hand bypasses the link parser, so only the checks in target_from_invite
  // can refuse it.
  share::ShareInvite invite{.host = "h", .channel_path = {"a\x01"}, .name = "dropped"};
  auto target = target_from_invite(invite);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().message(), "the share link's channel contains control characters");
  // The channel is still bad, so this also fixes the order: the host is checked before the
  // channel. The invite is passed by value, which is why it can be used again.
  invite.host = "a b";
  EXPECT_EQ(target_from_invite(invite).error().kind(), Kind::ServerEntry);
}

}  // namespace
}  // namespace marvek::core::connect
