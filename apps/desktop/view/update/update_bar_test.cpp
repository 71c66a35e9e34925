/*
 * Checks the bar's text for each kind of status, then the bar's button inside a whole test Desktop
 * whose `calls` list records the hooks that ran. The button tests set update_status through
 * t.update and settle before they look for elements or press keys, so that they meet the bar drawn
 * for the new status.
 */
#include "view/update/update_bar.hpp"

#include <gtest/gtest.h>

#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using state::update_status::Downloading;

TEST(UpdateBarText, EachStateWithABar) {
  state::AvailableUpdate available;
  // The empty last list is the build part, so the text ends after "-rc.1" with no "+".
  available.version = {2, 1, 0, {"rc", "1"}, {}};
  struct Case {
    state::UpdateStatus status;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {available, "Marvek 2.1.0-rc.1 is available."},
      {Downloading{512, 2048}, "Downloading the update… 25%"},
      {Downloading{3, 7}, "Downloading the update… 42%"},
      {Downloading{5, 0}, "Downloading the update…"},
      {Downloading{9, 3}, "Downloading the update… 300%"},
      // done × 100 saturates: max / 2^63 = 1 (rounded down).
      {Downloading{~0ull, 1ull << 63}, "Downloading the update… 1%"},
      {state::update_status::Installed{}, "The update is installed."},
      {state::update_status::Idle{}, std::nullopt},
      {state::update_status::UpToDate{}, std::nullopt},
      {state::update_status::Failed{"no network"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(update_bar_text(c.status), c.text);
}

TEST(UpdateBar, EnterOnTheFocusedButtonInstallsOnceAndRestartFollows) {
  testing::TestDesktop t;
  EXPECT_FALSE(t.w().find("update-bar"));
  t.update([](state::Desktop& d, auto&) { d.update_status = state::AvailableUpdate{}; });
  t.settle();
  EXPECT_EQ(t.w().text("update-text"), "Marvek 0.0.0 is available.");
  // The focus is kept under "update-button", which is neither button's element id, because the
  // install and restart buttons share it.
  t.update([&t](state::Desktop& d, auto&) {
    d.root_view.layers.keyed_focus.at("update-button").focus(t.window());
  });
  t.settle();
  // Cleared so that the list holds only what the key press causes. Exactly one "install" is
  // expected: Enter must not act once as a key and again as a click.
  t.calls.clear();
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.calls, std::vector<std::string>{"install"});

  t.calls.clear();
  t.update([](state::Desktop& d, auto&) { d.update_status = state::update_status::Installed{}; });
  t.settle();
  EXPECT_FALSE(t.w().find("install-update"));
  ASSERT_TRUE(t.w().click("restart-update"));
  EXPECT_EQ(t.calls, std::vector<std::string>{"restart"});

  t.update([](state::Desktop& d, auto&) { d.update_status = Downloading{512, 2048}; });
  t.settle();
  EXPECT_EQ(t.w().text("update-text"), "Downloading the update… 25%");
  EXPECT_FALSE(t.w().find("restart-update"));
}

TEST(UpdateBar, EnterOrSpaceActsWhateverModifiersAreHeld) {
  testing::TestDesktop t;
  t.update([](state::Desktop& d, auto&) { d.update_status = state::AvailableUpdate{}; });
  t.settle();
  t.update([&t](state::Desktop& d, auto&) {
    d.root_view.layers.keyed_focus.at("update-button").focus(t.window());
  });
  t.settle();
  t.calls.clear();
  // The first two keys each install once in spite of the modifier; "shift-a" is there to show that
  // other keys do nothing, hence two entries for three presses.
  for (const char* key : {"shift-enter", "ctrl-space", "shift-a"}) t.w().key_down(key);
  t.settle();
  EXPECT_EQ(t.calls, (std::vector<std::string>{"install", "install"}));
}

}  // namespace
}  // namespace marvek::desktop::view
