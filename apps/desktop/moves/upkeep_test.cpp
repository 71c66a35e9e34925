#include "moves/upkeep.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/chat/checks.hpp"
#include "moves/user_move.hpp"
#include "rail/rail.hpp"
#include "rail/upkeep.hpp"
#include "selection/selection.hpp"
#include "view/drag/drag_fixture.hpp"
#include "view/root/handlers.hpp"

namespace marvek::desktop {
namespace {

using client::chat::kMovePermission;
using moves::RowSpan;
using testing::RowsFixture;

class Upkeep : public RowsFixture {
 protected:
  ui::Window& win() { return host().window(); }
  void rail_frame() {
    run([&](auto& d, auto&) { rail::keep_rail_drag(d, win(), now()); });
  }
  void move_frame() {
    run([&](auto& d, auto&) { moves::keep_user_move(d, win(), now()); });
  }
  void advance(ui::Duration by) { h_.executor().advance_clock(by); }
};

TEST_F(Upkeep, RowSpansOfOneChannelTwoUsersAndAListener) {
  auto& e = add(uid('1'));
  e.users[1].channel = 0;
  e.users[2] = testing::user(2, "ann", 0);
  e.users[3] = testing::user(3, "bob", 5);
  e.users[3].listening = {0};
  e.expanded = {{0, true}};
  const auto rows = client::tree::build_channel_tree(e);
  const auto spans = moves::row_spans(rows, e, 0);
  ASSERT_EQ(spans.size(), 4u);
  const std::vector<std::pair<float, float>> edges = {{0, 34}, {34, 66}, {66, 98}, {98, 126}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(spans[i].top, edges[i].first) << i;
    EXPECT_FLOAT_EQ(spans[i].bottom, edges[i].second) << i;
    EXPECT_EQ(spans[i].channel, 0u);
  }
  EXPECT_EQ(spans[0].kind, 0u);
  EXPECT_EQ(spans[3].kind, 2u);
  EXPECT_EQ(spans[3].id, 3u);
  EXPECT_EQ(moves::span_at(spans, 34)->kind, 1u);
  EXPECT_EQ(moves::span_at(spans, 33.9f)->kind, 0u);
  EXPECT_EQ(moves::span_at(spans, 126), nullptr);
  EXPECT_TRUE(moves::row_spans({}, e, 0).empty());
}

class RailUpkeep : public Upkeep {
 protected:
  void SetUp() override {
    Upkeep::SetUp();
    for (char c : {'1', '2', '3'}) add(uid(c));
    auto& list = desktop().rail_list_state.state();
    list.bounds = {{0, 0}, {72, 192}};
    list.max_offset = {0, 400};
  }
  // A rail drag of the first server, with a framework drag when `framework`.
  void start(bool framework) {
    run([&](auto& d, auto&) { rail::begin_server_drag(d, uid('1'), now()); });
    if (framework) win().start_drag<rail::RailPayload>(rail::RailPayload{uid('1')});
  }
  void point(float y) {
    run([&](auto& d, auto&) {
      const rail::RailGeometry g{d.rail_list_state.bounds(), d.rail_list_state.offset().y};
      rail::update_drag_order(d.rail_drag, d.tile_bumps, g, false, 30, y, now());
    });
  }
};

TEST_F(RailUpkeep, ReleaseOutsideTheRailSlidesTheTilesBack) {
  start(true);
  point(150);  // into the third slot
  advance(std::chrono::milliseconds(60));
  rail_frame();
  EXPECT_EQ(desktop().tile_marks.pressed_server, uid('1'));
  EXPECT_EQ(desktop().rail_drag->order.back(), uid('1'));
  win().cancel_drag();  // released over the content area
  rail_frame();
  EXPECT_FALSE(desktop().rail_drag);
  EXPECT_FALSE(desktop().tile_marks.pressed_server);
  EXPECT_EQ(client().saved_order.front(), uid('1'));
  EXPECT_FALSE(desktop().tile_bumps.empty());  // the tiles slide home
  advance(std::chrono::milliseconds(220));
  rail_frame();
  EXPECT_TRUE(desktop().tile_bumps.empty());
}

TEST_F(RailUpkeep, AServerAddedMidDragCancelsAndAbortsTheFrameworkDrag) {
  start(true);
  rail_frame();
  ASSERT_TRUE(desktop().rail_drag);
  add(uid('4'));
  rail_frame();
  EXPECT_FALSE(desktop().rail_drag);
  EXPECT_FALSE(win().has_active_drag());
}

TEST_F(RailUpkeep, AutoscrollNearTheTopGoes140PxPerSecondCappedAtAFrameOf50Ms) {
  desktop().rail_list_state.set_offset({0, -200});
  start(true);
  point(14);
  rail_frame();  // the first frame since the start: no time has passed
  EXPECT_FLOAT_EQ(desktop().rail_list_state.offset().y, -200);
  advance(std::chrono::milliseconds(20));
  rail_frame();
  EXPECT_NEAR(desktop().rail_list_state.offset().y, -200 + 140 * 0.02, 1e-3);
  // The pointer now lies over slot floor((14 + 197.2) / 64) = 3, the last one.
  EXPECT_EQ(desktop().rail_drag->order.back(), uid('1'));
  const float before = desktop().rail_list_state.offset().y;
  advance(std::chrono::seconds(1));
  rail_frame();
  EXPECT_NEAR(desktop().rail_list_state.offset().y, before + 140 * 0.05, 1e-3);
}

// Ann (2) in channel 1 of a server with channels 1 and 2, where the own user may move her.
class MoveUpkeepTest : public Upkeep {
 protected:
  void SetUp() override {
    Upkeep::SetUp();
    auto& e = add(uid('1'));
    channel(e, 1, 0, "Lobby");
    channel(e, 2, 0, "Games");
    e.users[2] = testing::user(2, "ann", 1);
    e.expanded = {{0, true}};
    e.channel_permissions = {{0, kMovePermission}, {1, kMovePermission}, {2, kMovePermission}};
    run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  }
  void begin(bool by_mouse) {
    ASSERT_TRUE(moves::begin_user_drag(desktop(), 0, 2, by_mouse));
    if (by_mouse) win().start_drag<moves::UserPayload>(moves::UserPayload{uid('1'), 2});
  }
  void drop_on_games() {
    desktop().user_drag->has_target = true;
    desktop().user_drag->target_channel = 2;
    run([&](auto& d, auto& cx) { moves::drop_user(d, now(), cx); });
    ASSERT_TRUE(desktop().user_drag);
    ASSERT_TRUE(desktop().user_drag->dropped_at);
  }
};

TEST_F(MoveUpkeepTest, DraggedUserMovedBySomeoneElseIsDiscarded) {
  begin(true);
  move_frame();
  ASSERT_TRUE(desktop().user_drag);
  client().servers[0].users[2].channel = 2;
  move_frame();
  EXPECT_FALSE(desktop().user_drag);
  EXPECT_FALSE(desktop().move_upkeep.user_move_was_active);
}

TEST_F(MoveUpkeepTest, ASentMoveWaitsThreeSecondsOrForTheRevision) {
  begin(true);
  win().cancel_drag();  // the drop ended the framework drag
  drop_on_games();
  advance(std::chrono::seconds(3));
  move_frame();
  EXPECT_TRUE(desktop().user_drag);  // exactly 3 s keeps it
  advance(std::chrono::milliseconds(1));
  move_frame();
  EXPECT_FALSE(desktop().user_drag);

  begin(false);
  drop_on_games();
  client().servers[0].revision += 1;  // the server answered something
  move_frame();
  EXPECT_FALSE(desktop().user_drag);
}

TEST_F(MoveUpkeepTest, AnUnansweredMoveWakesTheViewWhenItsWaitEnds) {
  begin(false);
  drop_on_games();
  host().draw();
  ASSERT_FALSE(win().needs_draw());
  advance(moves::kConfirmationWait);
  EXPECT_FALSE(win().needs_draw());
  advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(win().needs_draw());  // the frame that ends the move
}

TEST_F(MoveUpkeepTest, OnlyADragEndsWithTheFrameworkDrag) {
  begin(false);
  move_frame();
  EXPECT_TRUE(desktop().user_drag);  // a keyboard move has no framework drag
  desktop().user_drag.reset();
  begin(true);
  move_frame();
  EXPECT_TRUE(desktop().user_drag);
  win().cancel_drag();
  move_frame();
  EXPECT_FALSE(desktop().user_drag);
}

TEST_F(MoveUpkeepTest, RowsSlideWhileTheMovePreviewsTheTarget) {
  // Without a move the rows' places are not kept: nothing slides then.
  move_frame();
  EXPECT_FALSE(desktop().move_upkeep.sidebar_row_snapshot);
  begin(false);
  move_frame();
  EXPECT_TRUE(desktop().row_slides.empty());
  desktop().user_drag->has_target = true;
  desktop().user_drag->target_channel = 2;
  move_frame();
  // Ann's row left Lobby for the slot below Games: it slides down from where it was.
  const auto slide = desktop().row_slides.find(view::RowSlideKey{1, 2, 0});
  ASSERT_NE(slide, desktop().row_slides.end());
  EXPECT_LT(slide->second.offset, 0);
  advance(std::chrono::milliseconds(220));
  move_frame();
  EXPECT_TRUE(desktop().row_slides.empty());
  // Once the move is over the places go, and a slide still running ends on time.
  desktop().user_drag.reset();
  move_frame();
  move_frame();
  EXPECT_FALSE(desktop().move_upkeep.sidebar_row_snapshot);
  desktop().row_slides.insert_or_assign(view::RowSlideKey{1, 2, 0}, view::RowSlide{now(), -10});
  move_frame();
  EXPECT_FALSE(desktop().row_slides.empty());
  advance(std::chrono::milliseconds(220));
  move_frame();
  EXPECT_TRUE(desktop().row_slides.empty());
}

TEST_F(MoveUpkeepTest, TheSidebarScrollsNearItsEdgeOnlyWhileNothingWasSent) {
  auto& list = desktop().sidebar_list_state.state();
  list.bounds = {{0, 0}, {240, 300}};
  list.max_offset = {0, 400};
  list.offset = {0, -100};
  begin(true);
  desktop().user_drag->pointer = ui::Point{20, 300 - 14};
  move_frame();  // the first step has no time behind it
  advance(std::chrono::milliseconds(40));
  move_frame();
  EXPECT_NEAR(desktop().sidebar_list_state.offset().y, -100 - 140 * 0.04, 1e-3);
  win().cancel_drag();
  drop_on_games();
  const float sent = desktop().sidebar_list_state.offset().y;
  advance(std::chrono::milliseconds(40));
  move_frame();
  EXPECT_FLOAT_EQ(desktop().sidebar_list_state.offset().y, sent);
}

TEST_F(MoveUpkeepTest, PermissionQueriesCoverThe128FirstUnknownChannelsOncePerMove) {
  auto& e = client().servers[0];
  for (std::uint32_t id = 10; id < 310; ++id) {
    channel(e, id, 0, fmt::format("Room {:03}", id));
    e.conversations.back().description_version = 1;
  }
  for (auto& c : e.conversations) c.description_version = 1;
  begin(false);
  move_frame();
  move_frame();
  advance(std::chrono::seconds(5));
  move_frame();
  // Channels 1 and 2 are known; the one pass asked about the 128 first others in tree order,
  // and only once although the model would allow a second query after 2 s.
  const auto& asked = client().servers[0].permission_requests;
  ASSERT_EQ(asked.size(), 128u);
  EXPECT_EQ(asked.begin()->first, 10u);
  EXPECT_EQ(asked.rbegin()->first, 137u);
  for (const auto& [channel, query] : asked) EXPECT_EQ(query.attempts, 1u) << channel;
  // The handle took what its queue holds; a refused send is dropped.
  ASSERT_TRUE(taken_reach<session::connection::command::QueryPermissions>(1));
  for (const auto& [id, query] : taken<session::connection::command::QueryPermissions>()) {
    EXPECT_GE(query.channel, 10u);
    EXPECT_LE(query.channel, 137u);
  }
}

TEST_F(MoveUpkeepTest, EscapeEndsTheMoveAndItsFrameworkDragThenTravelsOn) {
  const ui::KeyDownEvent escape{*ui::Keystroke::parse("escape"), false};
  const auto press = [&] {
    bool handled = false;
    run([&](auto& d, auto& cx) { handled = view::root_capture_key_down(d, escape, win(), cx); });
    return handled;
  };
  begin(true);
  EXPECT_TRUE(press());
  EXPECT_FALSE(desktop().user_drag);
  EXPECT_FALSE(win().has_active_drag());
  EXPECT_FALSE(press());  // nothing left to end: the root's other Escape steps get the key

  begin(false);
  EXPECT_TRUE(press());
  EXPECT_FALSE(desktop().user_drag);
}

}  // namespace
}  // namespace marvek::desktop
