/*
 * The first tests run the drag functions on bare records with fixed pointers and times, so rows
 * and slide offsets can be worked out by hand. The fixture tests go through a desktop, a window
 * and the servers file, and compare the order in the model with the one read back from disk. Time
 * is passed in as an argument throughout, so no test waits for a slide to finish.
 */
#include "rail/rail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "selection/desktop_fixture.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using rail::RailDrag;
using testing::Connection;
using testing::DesktopFixture;
using ::testing::ElementsAre;

const ui::Instant kRailStart = ui::Instant{} + std::chrono::hours(1);

// Builds a record as if the drag had just begun: both orders are equal and `rows` counts up from
// 0, so a later permutation of `rows` shows directly which element went where.
RailDrag drag_of(std::string id, std::vector<std::string> order) {
  RailDrag d;
  d.server_id = std::move(id);
  d.start_order = order;
  d.order = std::move(order);
  for (std::size_t i = 0; i < d.order.size(); ++i) d.rows.push_back(i);
  return d;
}

// Rows are 64 px high and the rail spans y 100 up to, but not including, 500. At y 499 the row is
// 399 / 64, about 6.2, which is held to index 3; y 500 is already outside. `moved` is expected in
// every case, even where the order stays.
TEST(RailDrag, ThePointerPicksThePosition) {
  const rail::RailGeometry rail{{{0, 100}, {72, 400}}, 0};
  struct Row {
    ui::Point pointer;
    float scroll;
    std::vector<std::string> order;  // "a" is dragged from the front
    bool changed;
  };
  const Row rows[] = {
      {{10, 130}, -100, {"b", "c", "a", "d"}, true},  // scrolled 100 px: 30 px down is row 2
      {{10, 499}, 0, {"b", "c", "d", "a"}, true},     // below the last icon: last
      {{10, 101}, 0, {"a", "b", "c", "d"}, false},    // the first row: stays first
      {{80, 130}, 0, {"a", "b", "c", "d"}, false},    // outside: nothing
      {{10, 500}, 0, {"a", "b", "c", "d"}, false},
  };
  for (const Row& r : rows) {
    std::optional<RailDrag> drag = drag_of("a", {"a", "b", "c", "d"});
    rail::RailSlides slides;
    rail::RailGeometry g = rail;
    g.scroll_offset = r.scroll;
    EXPECT_EQ(rail::drag_server_over_rail(drag, slides, g, false, r.pointer, kRailStart),
              r.changed);
    EXPECT_TRUE(drag->moved);
    EXPECT_EQ(drag->order, r.order);
  }
  std::optional<RailDrag> drag = drag_of("a", {"a", "b", "c", "d"});
  rail::RailSlides slides;
  rail::drag_server_over_rail(drag, slides, {{{0, 100}, {72, 400}}, -100}, false, {10, 130},
                              kRailStart);
  EXPECT_THAT(drag->rows, ElementsAre(1u, 2u, 0u, 3u));  // moved in step with the order
}

// After 50 ms of 220 the slide of b has shrunk from 64 px to about 29.3 px. Sending b back down a
// row adds -64, so the new slide starts at about -34.7 px, exactly where the icon is drawn, and
// there is no jump.
TEST(RailDrag, AReversedSlideContinuesFromWhereTheIconStands) {
  const rail::RailGeometry rail{{{0, 0}, {72, 400}}, 0};
  std::optional<RailDrag> drag = drag_of("a", {"a", "b", "c"});
  rail::RailSlides slides;
  rail::drag_server_over_rail(drag, slides, rail, false, {10, 70}, kRailStart);
  ASSERT_TRUE(slides.contains("b"));
  EXPECT_FLOAT_EQ(slides.at("b").offset, 64);  // b moved up one row and slides from below
  const ui::Instant later = kRailStart + std::chrono::milliseconds(50);
  const float shown = rail::slide_displacement(slides.at("b"), later);
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 64);
  rail::drag_server_over_rail(drag, slides, rail, false, {10, 10}, later);  // back again
  EXPECT_FLOAT_EQ(slides.at("b").offset, shown - 64);
  EXPECT_FLOAT_EQ(rail::slide_displacement(slides.at("b"), later), shown - 64);
  // Exactly the slide's duration after its restart, which already counts as finished.
  EXPECT_EQ(rail::slide_displacement(slides.at("b"), later + std::chrono::milliseconds(220)), 0);

  // The slides outlive the drag; with the no-animation flag none remain.
  rail::end_server_drag(drag, slides, {"c", "b", "a"}, false, later);
  EXPECT_FALSE(drag);
  EXPECT_TRUE(slides.contains("a"));
  EXPECT_TRUE(slides.contains("c"));
  drag = drag_of("a", {"a", "b", "c"});
  // The same reordering with the flag set erases the entries left by the previous call instead of
  // replacing them.
  rail::end_server_drag(drag, slides, {"c", "b", "a"}, true, later);
  EXPECT_FALSE(slides.contains("a"));
  EXPECT_FALSE(slides.contains("c"));
  rail::prune_slides(slides, later + std::chrono::seconds(1));
  EXPECT_TRUE(slides.empty());
}

// Starts each test with three disconnected servers in the order a, b, c. `ids` builds expected
// orders from letters, and `file_order` reads the saved file, so a test can tell a change in the
// model from one that was also saved.
class RailOrder : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    for (char c : {'a', 'b', 'c'}) add(uid(c), Connection::Disconnected);
  }
  std::vector<std::string> ids(std::initializer_list<char> cs) {
    std::vector<std::string> out;
    for (char c : cs) out.push_back(uid(c));
    return out;
  }
  std::vector<std::string> file_order() {
    std::vector<std::string> out;
    for (const auto& b : saved_file()) out.push_back(b.id);
    return out;
  }
};

TEST_F(RailOrder, StepsCommitAndSaveAndTheEndsDoNothing) {
  run([&](auto& d, auto& cx) {
    rail::move_server_by(d, uid('a'), -1, window(), false, kRailStart, cx);
  });
  run([&](auto& d, auto& cx) {
    rail::move_server_by(d, uid('c'), 1, window(), false, kRailStart, cx);
  });
  // Moving the first server up and the last one down both clamp to the present position, so no
  // save was attempted and no file was created.
  EXPECT_FALSE(fs::exists(servers_file()));
  run([&](auto& d, auto& cx) {
    rail::move_server_by(d, uid('a'), 1, window(), false, kRailStart, cx);
  });
  EXPECT_EQ(client().saved_order, ids({'b', 'a', 'c'}));
  EXPECT_EQ(file_order(), ids({'b', 'a', 'c'}));
  EXPECT_EQ(desktop().rail_list_state.state().to_item, std::optional<std::size_t>{1});  // a's tile
  // A step during a drag ends the drag first, back to the saved order, and the window's drag
  // with it.
  run([&](auto& d, auto&) { rail::begin_server_drag(d, uid('c'), kRailStart); });
  // begin_server_drag fills only the desktop's record, so the window's own drag is started by hand
  // to see that the step cancels both.
  window().start_drag<rail::RailPayload>(rail::RailPayload{uid('c')});
  run([&](auto& d, auto& cx) {
    // From b, a, c the last server goes two places up, to index 0, which gives c, b, a.
    rail::move_server_by(d, uid('c'), -2, window(), false, kRailStart, cx);
  });
  EXPECT_FALSE(desktop().rail_drag);
  EXPECT_FALSE(window().has_active_drag());
  EXPECT_EQ(client().saved_order, ids({'c', 'b', 'a'}));
}

TEST_F(RailOrder, ARefusedOrAnUnsavedOrderLeavesTheOldOneWithItsText) {
  // Two ids for three servers are turned down by the length check, before the model is asked.
  run([&](auto& d, auto& cx) { rail::apply_server_order(d, ids({'a', 'b'}), cx); });
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text,
            "Server order must contain each current saved server exactly once.");
  EXPECT_EQ(client().saved_order, ids({'a', 'b', 'c'}));

  // A directory with something in it now stands at the servers file's path, so the save fails
  // after the model has already taken the new order. The old order expected below therefore shows
  // the rollback.
  fs::create_directories(servers_file() / "blocker");
  run([&](auto& d, auto& cx) { rail::apply_server_order(d, ids({'c', 'a', 'b'}), cx); });
  EXPECT_EQ(client().saved_order, ids({'a', 'b', 'c'}));
  EXPECT_TRUE(desktop().status_message->text.starts_with("Server order was not saved: "));
  // Longer than the prefix alone, so the save error's own message was appended.
  EXPECT_GT(desktop().status_message->text.size(),
            std::string("Server order was not saved: ").size());
}

TEST_F(RailOrder, TheDropCommitsTheLiveOrderAndTheSlidesFinish) {
  run([&](auto& d, auto&) { rail::begin_server_drag(d, uid('a'), kRailStart); });
  // 140 px down is row 2, so a goes to the end while b and c each move up one row and get a 64 px
  // slide.
  run([&](auto& d, auto&) {
    rail::drag_server_over_rail(d.rail_drag, d.tile_bumps, {{{0, 0}, {72, 400}}, 0}, false,
                                {10, 140}, kRailStart);
  });
  EXPECT_FALSE(desktop().tile_bumps.empty());
  run([&](auto& d, auto& cx) { rail::drop_server_on_rail(d, uid('a'), cx); });
  EXPECT_FALSE(desktop().rail_drag);
  EXPECT_EQ(client().saved_order, ids({'b', 'c', 'a'}));
  EXPECT_EQ(file_order(), ids({'b', 'c', 'a'}));
  // The slides started while dragging are still there to finish.
  EXPECT_TRUE(desktop().tile_bumps.contains(uid('b')));
  // 100 ms into the slide about 7.8 of the 64 px remain, so the drop has not cut it short.
  EXPECT_NE(rail::slide_displacement(desktop().tile_bumps.at(uid('b')),
                                     kRailStart + std::chrono::milliseconds(100)),
            0);
}

}  // namespace
}  // namespace marvek::desktop
