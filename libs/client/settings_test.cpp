/*
 * Checks the playback lookups, the mute toggle and the nickname rules on small hand-filled
 * settings. Each test builds its own objects, and the user-volume cases run before the toggles
 * because those change the same mute set.
 */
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

TEST(ModelSettings, UserVolumeByKey) {
  session::settings::ClientSettings s;
  s.user_volumes = {{"5", 0.5f}, {"m", 2.0f}};
  s.local_mutes = {"m"};
  SessionAudioChoices run;
  // 6 exists as a number only and 5 as text only, so a lookup in the wrong store shows up as a
  // wrong pair.
  run.volumes = {{6, 0.25f}};
  run.local_mutes = {6};
  struct Case {
    UserAudioKey key;
    std::pair<bool, float> expected;
  };
  const Case cases[] = {
      {std::string("unknown"), {false, 1.0f}},
      {std::uint64_t{99}, {false, 1.0f}},
      {std::string("5"), {false, 0.5f}},
      // The number 5 is not the text "5".
      {std::uint64_t{5}, {false, 1.0f}},
      // A muted user keeps its volume.
      {std::string("m"), {true, 2.0f}},
      {std::uint64_t{6}, {true, 0.25f}},
      {std::string("6"), {false, 1.0f}},
  };
  for (const auto& k : cases) EXPECT_EQ(user_volume(k.key, s, run), k.expected);

  update_map_entry(run.local_mutes, 7);
  EXPECT_EQ(run.local_mutes, (std::set<std::uint64_t>{6, 7}));
  // The second toggle of 7 takes it out again, and toggling 6 removes the entry set up above,
  // leaving nothing.
  update_map_entry(run.local_mutes, 7);
  update_map_entry(run.local_mutes, 6);
  EXPECT_TRUE(run.local_mutes.empty());
}

TEST(ModelSettings, Nicknames) {
  NicknameMap m;
  EXPECT_FALSE(nickname_for(m, std::nullopt));
  // The literal is split because c and e are hex digits: in one piece the escape would run on past
  // 01.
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
