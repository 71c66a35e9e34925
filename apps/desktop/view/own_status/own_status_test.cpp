/*
 * Checks the arithmetic behind the status strip and the choice of the audio status code. The first
 * test passes fixed instants to the fade and compares progress, alpha, slash and icon colour with
 * values worked out by hand. The second starts each table row from the same connected server,
 * applies one change and expects the code of the rule that answers for it.
 */
#include "view/own_status/own_status.hpp"

#include <gtest/gtest.h>

#include "view/sidebar/test_tree.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ServerEntry;
using std::chrono::milliseconds;

TEST(OwnStatus, ProgressAlphaAndSlashFollowTheFade) {
  const ui::Instant t0{};
  AnimatedValue never;
  EXPECT_EQ(own_voice_progress(never, true, t0), 1.0f);
  EXPECT_EQ(own_voice_progress(never, false, t0), 0.0f);

  AnimatedValue fade;
  fade.rate = milliseconds(180);
  fade.from = fade.to = 0;
  fade.start = t0;
  retarget_animation(fade, 1.0f, false, t0);
  // 90 ms is half of the 180 ms rate, so this also pins that the easing passes 0.5 at its
  // midpoint.
  EXPECT_FLOAT_EQ(own_voice_progress(fade, true, t0 + milliseconds(90)), 0.5f);
  EXPECT_FLOAT_EQ(own_voice_progress(fade, true, t0 + milliseconds(180)), 1.0f);

  EXPECT_EQ(own_voice_background_alpha(0), 0);
  EXPECT_FLOAT_EQ(own_voice_background_alpha(1), 46.0f / 255);
  EXPECT_FLOAT_EQ(own_voice_background_alpha(0.5f), 23.0f / 255);

  const ui::Bounds box{{100, 40}, {18, 18}};
  EXPECT_FALSE(own_voice_slash(box, 0));
  const auto full = own_voice_slash(box, 1);
  ASSERT_TRUE(full);
  // 10 % of the 18 px box is 1.8, so the slash starts at 100 + 1.8 and 40 + 1.8; at full progress
  // it ends at 90 %, which adds 16.2.
  EXPECT_FLOAT_EQ(full->from.x, 101.8f);
  EXPECT_FLOAT_EQ(full->from.y, 41.8f);
  EXPECT_FLOAT_EQ(full->to.x, 116.2f);
  EXPECT_FLOAT_EQ(full->to.y, 56.2f);
  const auto half = own_voice_slash(box, 0.5f);
  // The full run is 80 % of 18 px, 14.4 px, so half the progress covers 7.2 px from the same
  // start.
  EXPECT_FLOAT_EQ(half->to.x, 101.8f + 7.2f);
  // On a 20 px icon the half slash runs from (2, 2) to (10, 10).
  const auto icon = own_voice_slash({{0, 0}, {20, 20}}, 0.5f);
  ASSERT_TRUE(icon);
  EXPECT_FLOAT_EQ(icon->from.x, 2);
  EXPECT_FLOAT_EQ(icon->from.y, 2);
  EXPECT_FLOAT_EQ(icon->to.x, 10);
  EXPECT_FLOAT_EQ(icon->to.y, 10);

  // The expected colours hold for the light theme alone, so it is set first. Progress 2 is out of
  // range and has to give the same full red as 1.
  ui::set_light_theme(true);
  EXPECT_EQ(ui::to_rgba8(own_voice_icon_color(0)), (ui::Rgba8{71, 80, 102, 255}));
  EXPECT_EQ(ui::to_rgba8(own_voice_icon_color(2)), (ui::Rgba8{198, 43, 52, 255}));
}

TEST(OwnStatus, TheAudioStatusCodeFollowsItsRulesInOrder) {
  using C = ServerEntry::Connection;
  // The unchanged entry yields code 18. The cases reach the own user as `users[1]`, which works
  // because the own session is 1 here.
  const auto connected = [] {
    ServerEntry e;
    e.id = "s";
    e.connection = C::Connected;
    e.opus_support = 1;
    e.own_session = 1;
    testing::add_user(e, 1, "me", 0);
    e.self_mute = false;
    e.self_deaf = false;
    return e;
  };
  struct Case {
    std::function<void(ServerEntry&)> change;
    std::uint8_t code;
  };
  const std::vector<std::string> voice = {"s"};
  const Case cases[] = {
      {[](ServerEntry& e) { e.connection = C::Disconnected; }, 0},
      {[](ServerEntry& e) { e.connection = C::Connecting; }, 1},
      {[](ServerEntry& e) {
         // Connecting alone gives 1; the reconnect text beside it turns the code into 2.
         e.connection = C::Connecting;
         e.reconnect_text = "again";
       },
       2},
      {[](ServerEntry& e) { e.capabilities = {"e2ee/1"}; }, 5},
      {[](ServerEntry& e) { e.opus_support = 2; }, 3},
      {[](ServerEntry& e) { e.opus_support = 0; }, 4},
      {[](ServerEntry& e) { e.self_deaf = true; }, 7},
      {[](ServerEntry& e) { e.self_deaf = e.users[1].self_deafened = true; }, 6},
      {[](ServerEntry& e) { e.users[1].deafened = true; }, 8},
      {[](ServerEntry& e) { e.id = "other"; }, 9},
      {[](ServerEntry& e) { e.users[1].muted = true; }, 13},
      {[](ServerEntry& e) { e.users[1].suppressed = true; }, 14},
      {[](ServerEntry& e) {
         // The configuration is absent in the starting entry and has to be created before a field
         // of it can be set.
         e.server_config.emplace();
         e.server_config->max_bandwidth = 24'000;
       },
       15},
      {[](ServerEntry& e) { e.self_mute = true; }, 12},
      {[](ServerEntry& e) { e.self_mute = e.users[1].self_muted = true; }, 11},
      {[](ServerEntry& e) { e.users[1].self_muted = true; }, 16},
      {[](ServerEntry&) {}, 18},
      {[](ServerEntry& e) { e.marked_sessions.insert(1); }, 19},
  };
  for (const Case& c : cases) {
    ServerEntry e = connected();
    c.change(e);
    // Printed as an int, because a std::uint8_t in a stream appears as a character.
    EXPECT_EQ(audio_status_code(voice, e, false), c.code) << int(c.code);
  }
  // The held key is an argument and not part of the entry, so it is checked apart from the table:
  // it turns the 18 of the same entry into 17.
  ServerEntry e = connected();
  EXPECT_EQ(audio_status_code(voice, e, true), 17);
  EXPECT_EQ(audio_status_label(17), "Muted \u00b7 push to mute");
}

}  // namespace
}  // namespace marvek::desktop::view
