/*
 * Checks the text helpers at their edges: absent fields, exact byte limits, characters that
 * straddle a cut, and which field wins when several are set. The later tests add fields to one
 * message step by step, so each check also depends on those set before.
 */
#include "session/connection/server_texts.hpp"

#include <gtest/gtest.h>

namespace marvek::session::connection {
namespace {

TEST(ServerTexts, ServerTexts) {
  EXPECT_EQ(server_name_or_default(std::nullopt), "Server");
  EXPECT_EQ(server_name_or_default(std::string("Lobby")), "Lobby");

  EXPECT_EQ(prepare_description(std::nullopt, true), std::nullopt);
  EXPECT_EQ(prepare_description(std::string("a<b>\nwww.x.org"), false), "a<b>\nwww.x.org");
  EXPECT_EQ(prepare_description(std::string("a<b"), true), "a&lt;b");
  // Byte 262,144 falls inside a two-byte character: the cut keeps 262,143 bytes.
  std::string long_text(kMaxDescriptionBytes - 1, 'x');
  // The total is now 262,145 bytes, one over the limit.
  long_text += "\xC3\xA4";
  EXPECT_EQ(prepare_description(long_text, false)->size(), kMaxDescriptionBytes - 1);
  EXPECT_EQ(prepare_description(std::string(kMaxDescriptionBytes, 'y'), false)->size(),
            kMaxDescriptionBytes);
}

TEST(ServerTexts, VersionAndDenialTexts) {
  proto::Version v;
  EXPECT_FALSE(server_version_text(v));
  EXPECT_FALSE(server_software_text(v));
  v.version_v1 = 0x010400;
  EXPECT_EQ(server_version_text(v), "1.4.0");
  // The older field is still set to 1.4.0, so this shows that the newer one wins.
  v.version_v2 = 0x0001000500000000;
  EXPECT_EQ(server_version_text(v), "1.5.0");
  // 0x0203 is 515, and the lowest 16 bits do not appear.
  v.version_v2 = 0xFFFF'0203'0004'FFFF;
  EXPECT_EQ(server_version_text(v), "65535.515.4");
  v.release = " 1.5.0 ";
  EXPECT_EQ(server_software_text(v), "1.5.0");
  // The ideographic space at the end is trimmed as well, so trimming is not limited to ASCII.
  v.os = "Linux\u3000";
  v.release = "1.5.0";
  EXPECT_EQ(server_software_text(v), "1.5.0 Linux");
  // 254 + 1 + 2 makes 257 bytes; the cut drops the last character and leaves the space before it.
  v.release = std::string(254, 'r');
  v.os = "\xC3\xA4";  // would end at byte 257, inside the character
  EXPECT_EQ(server_software_text(v), std::string(254, 'r') + " ");

  proto::PermissionDenied denied;
  EXPECT_EQ(permission_denied_text(denied), "Permission denied: that action");
  // Without a type, the permission bit names the action.
  denied.permission = 0x8;
  EXPECT_EQ(permission_denied_text(denied), "Permission denied: Speak");
  denied.type = 8;
  denied.name = "x y";
  EXPECT_EQ(permission_denied_text(denied), "The name \"x y\" is not allowed.");
  // The server's reason overrides the type and name, which are still set.
  denied.reason = "Go away";
  EXPECT_EQ(permission_denied_text(denied), "Go away");
}

}  // namespace
}  // namespace marvek::session::connection
