#include "view/root/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marvek::desktop::view {
namespace {

TEST(WindowCornerRadii, FollowTheDecorationsAndTheTiledEdges) {
  struct Case {
    const char* name;
    DecorationState decoration;
    CornerRadii root;
    CornerRadii surface;
  };
  DecorationState free_window;
  free_window.client_side = true;
  DecorationState sides = free_window;
  sides.tiling = {false, true, true, false};
  DecorationState bottom = free_window;
  bottom.tiling.bottom = true;
  DecorationState left = free_window;
  left.tiling.left = true;
  DecorationState maximized = free_window;
  maximized.maximized = true;
  DecorationState fullscreen = free_window;
  fullscreen.fullscreen = true;
  DecorationState server;
  const Case cases[] = {
      {"free", free_window, {9, 9, 9, 9}, {10, 10, 10, 10}},
      {"left and right", sides, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"bottom only", bottom, {10, 10, 0, 0}, {10, 10, 0, 0}},
      {"left only", left, {0, 10, 10, 0}, {0, 10, 10, 0}},
      {"maximized", maximized, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"fullscreen", fullscreen, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"server-side", server, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_corner_radii(c.decoration), c.root) << c.name;
    EXPECT_EQ(surface_corner_radii(c.decoration), c.surface) << c.name;
  }
}

// Line height 20 (box 32, base 172), no composer extra, sidebar 248.
LayoutRecord at(float w, float h, float extra = 0) {
  return layout_record(LayoutInputs{w, h, 20, extra, 248});
}

TEST(LayoutRecord, TheSidebarShowsFrom489PxAndFitsTheRoomLeft) {
  EXPECT_FALSE(at(488, 700).sidebar_shown);
  const LayoutRecord shown = at(489, 700);
  EXPECT_TRUE(shown.sidebar_shown);
  EXPECT_FLOAT_EQ(shown.sidebar_width, 200);  // 489 − 289
  EXPECT_FALSE(shown.wide);                   // 489 − 84 − 205 < 360
  const LayoutRecord roomy = at(1200, 700);
  EXPECT_FLOAT_EQ(roomy.sidebar_width, 248);
  EXPECT_TRUE(roomy.wide);
  // Hidden sidebar: the conversation area is the width less the rail.
  EXPECT_TRUE(at(488, 100).wide);
  EXPECT_FALSE(at(1200, 171).sidebar_shown);  // too low for the base need
}

TEST(LayoutRecord, CompactTallAndUnmeasuredAreas) {
  // Need 172 + extra: a low area is compact, with no top space and at least one line.
  const LayoutRecord low = at(1000, 200, 40);
  EXPECT_TRUE(low.compact);
  EXPECT_FLOAT_EQ(low.top_space, 0);
  EXPECT_GE(low.composer_lines, 1u);
  EXPECT_LE(low.composer_lines, 10u);

  const LayoutRecord normal = at(1000, 800);
  EXPECT_FALSE(normal.compact);
  EXPECT_FLOAT_EQ(normal.top_space, 200);
  // 800 − 266.67 − (32 + 0 + 16 + 2 + 12 + 6 + 20): a third of the height stays the timeline's.
  EXPECT_NEAR(normal.top_limit, 800 - 800.0f / 3 - 88, 0.01);
  EXPECT_FLOAT_EQ(low.top_limit, 0);
  // Banners taller than the quarter leave the composer fewer lines, so that the timeline keeps
  // its third: floor((800 − 400 − 266.67 − 20 − 44) / 20) = 3. Shorter controls change nothing,
  // and taller ones count as the limit they are held to.
  const auto with_controls = [](float height) {
    return layout_record(LayoutInputs{1000, 800, 20, 0, 248, height}).composer_lines;
  };
  EXPECT_EQ(with_controls(400), 3u);
  EXPECT_EQ(with_controls(60), 10u);
  EXPECT_EQ(with_controls(2000), 1u);
  // min(max(800/3, 32), 800 − 200 − (32 + 0 + 16 + 2) − 12 − 6 − 20) = 266.67
  EXPECT_NEAR(normal.timeline_min_height, 800.0f / 3, 0.01);
  // floor((800 − 200 − 266.67 − 20 − 44) / 20) = 13, at most 10
  EXPECT_EQ(normal.composer_lines, 10u);
  EXPECT_EQ(at(1000, 20000).composer_lines, 10u);

  // Never measured: zero or not a number, compact with one line and the saved width.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const LayoutInputs in : {LayoutInputs{0, 0, 20, 0, 248}, LayoutInputs{nan, nan, 20, 0, 248},
                                LayoutInputs{inf, nan, nan, nan, 248}}) {
    const LayoutRecord r = layout_record(in);
    EXPECT_TRUE(r.compact);
    EXPECT_FALSE(r.sidebar_shown);
    EXPECT_EQ(r.composer_lines, 1u);
    EXPECT_TRUE(std::isfinite(r.timeline_min_height));
  }
  EXPECT_FLOAT_EQ(layout_record(LayoutInputs{nan, 0, 20, 0, 248}).sidebar_width, 248);
}

}  // namespace
}  // namespace marvek::desktop::view
