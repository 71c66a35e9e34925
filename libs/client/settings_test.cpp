#include "client/settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek::client::settings {
namespace {

TEST(ModelSettings, ServerVolume) {
  session::settings::ClientSettings s;
  s.server_volumes["a"] = 0.25f;
  EXPECT_EQ(server_volume(s, "a"), 0.25f);
  EXPECT_EQ(server_volume(s, "b"), 1.0f);
}

TEST(ModelSettings, Nicknames) {
  NicknameMap m;
  EXPECT_FALSE(nickname_for(m, std::nullopt));
  EXPECT_TRUE(set_or_clear_nickname(m, "h1",
                                    "  Ali\x01"
                                    "ce  "));
  EXPECT_EQ(nickname_for(m, std::string("h1")), "Alice");
  EXPECT_FALSE(nickname_for(m, std::string("h2")));
  // Clearing, also a nickname that never existed, reports a change.
  EXPECT_TRUE(set_or_clear_nickname(m, "h1", "   "));
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(set_or_clear_nickname(m, "none", ""));
  // A key beyond 128 bytes is refused.
  EXPECT_FALSE(set_or_clear_nickname(m, std::string(129, 'k'), "x"));
  EXPECT_TRUE(m.empty());
}

}  // namespace
}  // namespace marvek::client::settings
