#include "moves/user_move.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/chat/checks.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"

namespace marvek::desktop {
namespace {

namespace cmd = session::connection::command;
using client::chat::kMovePermission;
using testing::DesktopFixture;

const ui::Instant kStart = ui::Instant{} + std::chrono::hours(1);

// The own user (1) and Ann (2, in channel 1) on one server; channels 1, 2, 3 under the root, the
// own user may move people in all but channel 3.
class UserMoves : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    auto& e = add("a");
    for (std::uint32_t id : {1u, 2u, 3u}) channel(e, id, 0, "Channel " + std::to_string(id));
    e.users[2] = testing::user(2, "ann", 1);
    e.expanded = {{0, true}};
    e.channel_permissions = {
        {0, kMovePermission}, {1, kMovePermission}, {2, kMovePermission}, {3, 0}};
    run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  }
  bool begin(std::uint32_t session, bool by_mouse = true) {
    bool began = false;
    run([&](auto& d, auto&) { began = moves::begin_user_drag(d, 0, session, by_mouse); });
    return began;
  }
  void hover(int step) {
    run([&](auto& d, auto&) { moves::hover_channel(d, step); });
  }
  std::uint32_t choice() {
    const auto& drag = *desktop().user_drag;
    return drag.has_target ? drag.target_channel : drag.source_channel;
  }
  // The pointer over the sidebar (at y 100, rows 20 px high and 2 px apart, not scrolled).
  void point_at_row(std::size_t row) {
    const moves::SidebarGeometry sidebar{{{0, 100}, {240, 400}}, 0, {20, 20}};
    run([&](auto& d, auto&) {
      d.user_drag->pointer = ui::Point{10, 100 + static_cast<float>(row) * 22 + 5};
      moves::refresh_drag_targets(d, sidebar);
    });
  }
  void drop(ui::Instant at) {
    run([&](auto& d, auto& cx) { moves::drop_user(d, at, cx); });
  }
  bool ended(ui::Instant at, bool mouse_held = true) {
    bool end = false;
    run([&](auto& d, auto&) { end = moves::end_finished_move(d, at, mouse_held); });
    return end;
  }
};

TEST_F(UserMoves, OnlyAnotherUserInAChannelWithMoveCanBeDragged) {
  EXPECT_FALSE(begin(1));  // the own row
  EXPECT_FALSE(begin(9));  // nobody
  client().servers[0].users[2].channel = 3;
  EXPECT_FALSE(begin(2));
  client().servers[0].users[2].channel = 1;
  EXPECT_TRUE(begin(2));
  EXPECT_EQ(desktop().user_drag->source_channel, 1u);
  EXPECT_FALSE(desktop().user_drag->has_target);
}

TEST_F(UserMoves, TheKeysStepThroughTheValidChannelsAndStopAtTheEnds) {
  ASSERT_TRUE(begin(2, false));
  // Valid in tree order: the root, channel 1 (stay), channel 2; channel 3 lacks Move.
  hover(-1);
  EXPECT_EQ(choice(), 0u);
  hover(-1);
  EXPECT_EQ(choice(), 0u);
  hover(+1);
  EXPECT_EQ(choice(), 1u);
  EXPECT_FALSE(desktop().user_drag->has_target);
  hover(+1);
  hover(+1);
  EXPECT_EQ(choice(), 2u);
  EXPECT_TRUE(desktop().user_drag->has_target);
}

TEST_F(UserMoves, ThePointerChoiceTakesASecondLookWithoutThePreview) {
  ASSERT_TRUE(begin(2));
  // Rows without a preview: root, me, channel 1, ann, channel 2, channel 3.
  point_at_row(4);
  EXPECT_EQ(choice(), 2u);
  // With Ann previewed in channel 2 the rows are root, me, 1, 2, ann, 3: row 4 is Ann's row,
  // but channel 2 stood there without the preview, so the choice stays.
  point_at_row(4);
  EXPECT_EQ(choice(), 2u);
  EXPECT_TRUE(desktop().user_drag->has_target);
  // Channel 3 lacks Move in both layouts: the choice is cleared.
  point_at_row(5);
  EXPECT_FALSE(desktop().user_drag->has_target);
  // Outside the list nothing changes.
  point_at_row(4);
  run([](auto& d, auto&) {
    d.user_drag->pointer = ui::Point{300, 150};
    moves::refresh_drag_targets(d, {{{0, 100}, {240, 400}}, 0, {20, 20}});
  });
  EXPECT_EQ(choice(), 2u);
}

TEST_F(UserMoves, ASentMoveWaitsForTheServerAtMostThreeSeconds) {
  ASSERT_TRUE(begin(2, false));
  drop(kStart);  // no channel chosen: ends, nothing sent
  EXPECT_FALSE(desktop().user_drag);

  ASSERT_TRUE(begin(2, false));
  hover(+1);
  drop(kStart);
  ASSERT_TRUE(desktop().user_drag);
  EXPECT_EQ(desktop().user_drag->dropped_at, kStart);
  ASSERT_TRUE(taken_reach<cmd::UserAction>(1));
  const auto moved = taken<cmd::UserAction>();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].second.session, 2u);
  const auto* move = std::get_if<session::connection::user_action::Move>(&moved[0].second.kind);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->channel, 2u);
  EXPECT_FALSE(ended(kStart + std::chrono::seconds(2)));
  EXPECT_TRUE(ended(kStart + std::chrono::milliseconds(3001)));

  // The server's confirmation ends it at once.
  ASSERT_TRUE(begin(2, false));
  hover(+1);
  drop(kStart);
  client().servers[0].users[2].channel = 2;
  EXPECT_TRUE(ended(kStart));
}

// The menu's move is finished by a click as well as by the keys: only a channel the user may be
// moved into takes the click, and a double-click's second click does not move the own user.
TEST_F(UserMoves, AClickOnATargetChannelFinishesAMoveStartedFromTheMenu) {
  const auto click = [&](std::uint32_t channel) {
    bool taken = false;
    run([&](auto& d, auto& cx) { taken = moves::click_channel(d, 0, channel, kStart, cx); });
    return taken;
  };
  EXPECT_FALSE(click(2));  // no move
  ASSERT_TRUE(begin(2, true));
  EXPECT_FALSE(click(2));  // a drag is dropped, not clicked
  ASSERT_TRUE(begin(2, false));
  EXPECT_FALSE(click(3));  // no Move there
  EXPECT_FALSE(click(1));  // where Ann is
  EXPECT_FALSE(desktop().user_drag->has_target);
  EXPECT_TRUE(click(2));
  ASSERT_TRUE(taken_reach<cmd::UserAction>(1));
  const auto moved = taken<cmd::UserAction>();
  ASSERT_EQ(moved.size(), 1u);
  const auto* move = std::get_if<session::connection::user_action::Move>(&moved[0].second.kind);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->channel, 2u);
  EXPECT_EQ(desktop().user_drag->dropped_at, kStart);
  EXPECT_TRUE(click(2));   // the second click of a double-click
  EXPECT_FALSE(click(0));  // another channel opens as usual
  EXPECT_EQ(taken<cmd::UserAction>().size(), 1u);
}

TEST_F(UserMoves, TheMoveGoesOutScopedToTheUserAndTheChosenChannel) {
  for (auto& c : client().servers[0].conversations) {
    if (c.target.id == 2) c.description_version = 7;
  }
  ASSERT_TRUE(begin(2, false));
  hover(+1);
  drop(kStart);
  ASSERT_TRUE(taken_reach<cmd::UserAction>(1));
  std::lock_guard lock(taken_->mutex);
  const auto sent = std::ranges::find_if(taken_->commands, [](const auto& taken) {
    return std::holds_alternative<cmd::UserAction>(taken.second.effective().value);
  });
  ASSERT_NE(sent, taken_->commands.end());
  const auto* scoped = std::get_if<cmd::Scoped>(&sent->second.value);
  ASSERT_NE(scoped, nullptr);
  using Stamps = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  EXPECT_EQ(scoped->snapshot.users, (Stamps{{2, 102}}));
  EXPECT_EQ(scoped->snapshot.channels, (Stamps{{2, 7}}));
  EXPECT_EQ(scoped->snapshot.own_session, 1u);
  EXPECT_EQ(scoped->snapshot.own_stamp, 101u);
}

TEST_F(UserMoves, ARefusalOrAStaleOriginEndsTheMove) {
  ASSERT_TRUE(begin(2, false));
  hover(+1);
  client().servers[0].channel_permissions[2] = 0;
  drop(kStart);
  EXPECT_FALSE(desktop().user_drag);
  ASSERT_TRUE(client().servers[0].status);
  EXPECT_EQ(*client().servers[0].status, "You may not move them there.");

  client().servers[0].channel_permissions[2] = kMovePermission;
  ASSERT_TRUE(begin(2, true));
  hover(+1);
  client().servers[0].users[2].stamp += 1;  // Ann reconnected under the same session
  drop(kStart);
  EXPECT_FALSE(desktop().user_drag);
  // A mouse drag not dropped ends when the button is let go.
  ASSERT_TRUE(begin(2, true));
  EXPECT_FALSE(ended(kStart, true));
  EXPECT_TRUE(ended(kStart, false));
}

}  // namespace
}  // namespace marvek::desktop
