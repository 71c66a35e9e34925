#include "scrolling/anchor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace marvek::desktop::scrolling {
namespace {

// Rows laid out one after the other from the top of the content.
std::vector<TimelineItem> rows(const std::vector<float>& heights, std::uint8_t kind = kMessageRow) {
  std::vector<TimelineItem> items;
  float top = 0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    items.push_back({kind, 100 + i, top, heights[i]});
    top += heights[i];
  }
  return items;
}

TEST(RoundToDevice, WholeDevicePixelsWithHalvesTowardsZero) {
  EXPECT_EQ(round_to_device(-10.25f, 2), -10.0f);  // -20.5 device px
  EXPECT_EQ(round_to_device(-10.3f, 2), -10.5f);
  EXPECT_EQ(round_to_device(10.25f, 2), 10.0f);
  EXPECT_FLOAT_EQ(round_to_device(-1.0f, 1.5f), -1.0f / 1.5f);  // -1.5 device px
  EXPECT_EQ(round_to_device(-7.4f, 1), -7.0f);
}

TEST(AnchorTimeline, TheFirstVisibleRowStaysStillWhileRowsAboveGrow) {
  for (const float scale : {1.0f, 1.5f, 2.0f}) {
    TimelineAnchorState state;
    std::vector<TimelineItem> items = rows({40, 40, 40, 40, 40, 40});
    float offset = -50;  // row 1 (top 40) is cut; row 2 (top 80) is the first wholly shown
    offset = anchor_timeline(state, {items, 100, scale}, offset);
    EXPECT_EQ(offset, -50);
    EXPECT_EQ(state.anchor.row_id, 102u);
    EXPECT_EQ(state.anchor.distance, 30);

    // An image loads in row 0: it grows by 33.3 px; the rows below move down.
    items = rows({73.3f, 40, 40, 40, 40, 40});
    offset = anchor_timeline(state, {items, 100, scale}, offset);
    const float shown = items[2].top + round_to_device(offset, scale);
    EXPECT_NEAR(shown, 30, 1 / scale / 2 + 1e-4) << scale;  // to the device pixel
    EXPECT_EQ(state.anchor.row_id, 102u);
    EXPECT_NEAR(state.pending_correction, -33.3f, 1e-3);

    // Laid out again at the corrected offset: nothing more moves.
    const float again = anchor_timeline(state, {items, 100, scale}, offset);
    EXPECT_EQ(again, offset);
  }
}

TEST(AnchorTimeline, ReadingInsideARowTallerThanTheViewHoldsThatRow) {
  TimelineAnchorState state;
  std::vector<TimelineItem> items = rows({40, 2000});
  // The view's top lies inside row 1 and no later row is laid out.
  float offset = anchor_timeline(state, {items, 100, 1}, -300);
  EXPECT_EQ(offset, -300);
  EXPECT_EQ(state.anchor.kind, kMessageRow);
  EXPECT_EQ(state.anchor.row_id, 101u);
  EXPECT_EQ(state.anchor.distance, -260);
  // The row above grows by 100 px: the view follows row 1 down.
  items = rows({140, 2000});
  offset = anchor_timeline(state, {items, 100, 1}, offset);
  EXPECT_EQ(offset, -400);
  EXPECT_EQ(state.anchor.distance, -260);
}

TEST(AnchorTimeline, TheAnchoredRowIsFoundByItsIdWhenTheListChanged) {
  TimelineAnchorState state;
  std::vector<TimelineItem> items = rows({40, 40, 40, 40});
  float offset = anchor_timeline(state, {items, 100, 1}, -40);
  EXPECT_EQ(state.anchor.row_id, 101u);
  EXPECT_EQ(state.anchor.hint, 1u);
  // Two rows come in above: the old hint now holds another row.
  std::vector<TimelineItem> more = rows({40, 40, 40, 40, 40, 40});
  for (std::size_t i = 0; i < more.size(); ++i) more[i].row_id = i < 2 ? 200 + i : 100 + (i - 2);
  offset = anchor_timeline(state, {more, 100, 1}, offset);
  EXPECT_EQ(offset, -120);
  EXPECT_EQ(state.anchor.row_id, 101u);
  EXPECT_EQ(state.anchor.hint, 3u);
  // A hint past the end is never read.
  state.anchor.hint = 99;
  EXPECT_EQ(anchor_timeline(state, {more, 100, 1}, offset), -120);
}

TEST(AnchorTimeline, OnlyMessageRowsAnchorAndAnEmptyViewHasNone) {
  TimelineAnchorState state;
  std::vector<TimelineItem> items = rows({40, 40, 40});
  items[0].kind = 2;  // an activity line at the top
  anchor_timeline(state, {items, 100, 1}, 0);
  EXPECT_EQ(state.anchor.row_id, 101u);
  EXPECT_EQ(state.anchor.distance, 40);
  anchor_timeline(state, {rows({40, 40}, 3), 100, 1}, 0);
  EXPECT_EQ(state.anchor.kind, 0);
  anchor_timeline(state, {{}, 100, 1}, 0);
  EXPECT_EQ(state.anchor.kind, 0);
}

TEST(AnchorTimeline, ScrollTargetsArePositionedOnce) {
  std::vector<TimelineItem> items = rows({50, 50, 50, 50, 50, 50, 50, 50});
  items[6].kind = 4;  // not a message row
  const auto aimed = [](std::uint8_t kind, std::uint64_t id) {
    TimelineAnchorState state;
    state.target = ScrollTarget{kind, id, false};
    return state;
  };
  struct Case {
    std::uint8_t kind;
    std::uint64_t id;
    float offset;
    float expected;
  };
  const Case cases[] = {
      {kMessageRow, 105, 0, -200},     // a message: a third of the way down the view
      {4, 106, 0, -200},               // below the view: its bottom to the bottom
      {4, 106, -250, -250},            // in view: unchanged
      {4, 106, -330, -300},            // above the view: its top to the top
      {kMessageRow, 100, -250, 0},     // never above the top
      {kMessageRow, 999, -250, -250},  // not in the list: left for a later frame
  };
  for (const Case& c : cases) {
    TimelineAnchorState state = aimed(c.kind, c.id);
    EXPECT_EQ(anchor_timeline(state, {items, 150, 1}, c.offset), c.expected) << c.id;
    EXPECT_EQ(state.target->positioned, c.id != 999);
  }
  // Positioned once: a later layout leaves the offset to the reader.
  TimelineAnchorState state = aimed(kMessageRow, 105);
  anchor_timeline(state, {items, 150, 1}, 0);
  EXPECT_EQ(state.anchor.row_id, 104u);  // the row now at the top of the view
  state.anchor = {};
  EXPECT_EQ(anchor_timeline(state, {items, 150, 1}, -10), -10);
}

}  // namespace
}  // namespace marvek::desktop::scrolling
