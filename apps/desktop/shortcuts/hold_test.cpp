/*
 * Checks the held set together with the events it yields, since a pair can be tracked or dropped
 * without any voice event.
 */
#include "shortcuts/hold.hpp"

#include <gtest/gtest.h>

namespace marvek::desktop::shortcuts {
namespace {

TEST(ReleaseShortcutSource, ReleasesOnlyWhatNoOtherSourceHolds) {
  // Action 0 is held twice, so dropping the window leaves it with the portal. Action 1 is a toggle
  // and 5 has no voice action, so both vanish silently; only 3 yields a release.
  HeldShortcuts held{{0, kWindowSource},
                     {0, kPortalSource},
                     {1, kWindowSource},
                     {3, kWindowSource},
                     {5, kWindowSource}};
  EXPECT_EQ(release_shortcut_source(held, kWindowSource),
            (std::vector<VoiceEvent>{{VoiceAction::PushToMute, false}}));
  EXPECT_EQ(held, (HeldShortcuts{{0, kPortalSource}}));
  // No window pair is left, so a second release of that source is harmless and the portal's hold
  // stays.
  EXPECT_EQ(release_shortcut_source(held, kWindowSource), std::vector<VoiceEvent>{});
  EXPECT_EQ(release_shortcut_source(held, kPortalSource),
            (std::vector<VoiceEvent>{{VoiceAction::PushToTalk, false}}));
  EXPECT_TRUE(held.empty());
}

TEST(TrackShortcutHold, TogglesActOncePerPressAndNavigationNeverYields) {
  HeldShortcuts held;
  EXPECT_EQ(track_shortcut_hold(held, 2, kPortalSource, true),
            (VoiceEvent{VoiceAction::ToggleDeafen, true}));
  EXPECT_EQ(track_shortcut_hold(held, 2, kPortalSource, true), std::nullopt);  // repeated
  EXPECT_EQ(track_shortcut_hold(held, 2, kPortalSource, false), std::nullopt);
  // The release in between removed the pair, so this counts as a new press and toggles again.
  EXPECT_EQ(track_shortcut_hold(held, 2, kPortalSource, true),
            (VoiceEvent{VoiceAction::ToggleDeafen, true}));
  EXPECT_EQ(track_shortcut_hold(held, 4, kWindowSource, true), std::nullopt);
  EXPECT_TRUE(held.contains({4, kWindowSource}));  // held, without a voice action
  EXPECT_EQ(track_shortcut_hold(held, 4, kWindowSource, false), std::nullopt);
  EXPECT_FALSE(held.contains({4, kWindowSource}));
}

}  // namespace
}  // namespace marvek::desktop::shortcuts
