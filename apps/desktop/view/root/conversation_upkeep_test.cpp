#include "view/root/conversation_upkeep.hpp"

#include <gtest/gtest.h>

#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"

namespace marvek::desktop::view {
namespace {

// A timeline of 600 px below its 400 px viewport, last painted `recorded` px down.
class ConversationUpkeep : public desktop::testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    add("a");
    channel(client().servers[0], 5, 0, "Five");
    run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  }
  ConversationPaneState& pane() { return desktop().conversation_pane; }
  client::client::ConversationRecord& conv() { return client().servers[0].conversations[0]; }
  void frame(float recorded, float current) {
    pane().timeline->metrics = {true, recorded, 600};
    auto& s = desktop().timeline_scroll.state();
    s.bounds = {{0, 0}, {500, 400}};
    s.max_offset = {0, 600};
    s.offset = {0, current};
    run([](auto& d, auto&) { keep_selected_conversation(d); });
  }
};

TEST_F(ConversationUpkeep, ScrollingUpLetsGoAndScrollingBackToTheBottomFollowsAgain) {
  struct Step {
    float recorded;
    float current;
    bool following;
  };
  const Step steps[] = {
      {-600, -600, true},   // unchanged
      {-600, -580, false},  // towards the top
      {-580, -560, false},  // further up
      {-560, -567, false},  // down, but 33 px from the bottom
      {-567, -568, true},   // down to 32 px
      {-568, -568, true},
  };
  for (const Step& s : steps) {
    frame(s.recorded, s.current);
    EXPECT_EQ(pane().follow_latest, s.following) << s.recorded << " → " << s.current;
    EXPECT_EQ(client().follow_newest, s.following);
  }
}

TEST_F(ConversationUpkeep, TheModelsOwnChangesWinAndTheReadStateFollowsTheFlag) {
  client().window_active = true;
  frame(-300, -200);  // the user scrolled up
  ASSERT_FALSE(pane().follow_latest);
  conv().unread = 3;
  conv().new_below = 3;
  frame(-200, -200);
  EXPECT_EQ(conv().unread, 3u);  // not read while the user looks elsewhere
  EXPECT_EQ(conv().new_below, 3u);

  client().follow_newest = true;  // an own message was sent (the model's own flag)
  frame(-200, -200);
  EXPECT_TRUE(pane().follow_latest);
  EXPECT_EQ(conv().unread, 0u);
  EXPECT_EQ(conv().new_below, 0u);

  client().window_active = false;
  conv().unread = 1;
  frame(-600, -600);
  EXPECT_EQ(conv().unread, 1u);  // an inactive window reads nothing
}

TEST_F(ConversationUpkeep, ScrollingClearsTheFailureLatchAndOpeningAConversationStartsFresh) {
  pane().history_failed = true;
  frame(-300, -300);
  EXPECT_TRUE(pane().history_failed);
  frame(-300, -290);
  EXPECT_FALSE(pane().history_failed);
  ASSERT_FALSE(pane().follow_latest);

  pane().history_failed = true;
  const auto old_timeline = pane().timeline;
  run([](auto& d, auto& cx) { state::open_conversation(d, 0, 5, cx); });
  EXPECT_TRUE(pane().follow_latest);
  EXPECT_FALSE(pane().history_failed);
  EXPECT_NE(pane().timeline, old_timeline);
  EXPECT_FALSE(pane().timeline->metrics.present);
}

}  // namespace
}  // namespace marvek::desktop::view
