/*
 * Checks the window's own decorations on two levels: the edge lookup as a plain function of
 * tiling, point and size, and the drawn frame and title bar through a TestDesktop of 800 by 600
 * px. A Decor passed to the TestDesktop sets the state and support the platform reports, and
 * elements are then found by their ids. The cursor and hover tests settle the window after each
 * pointer move, before they read what the move changed.
 */
#include "view/frame/frame.hpp"

#include <gtest/gtest.h>

#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using testing::Decor;
using testing::TestDesktop;

TEST(ResizeEdgeAt, CornersWinOverEdgesAndTiledEdgesHaveNone) {
  struct Case {
    Tiling tiling;
    float x, y;
    std::optional<FrameEdge> edge;
  };
  const Tiling free_window;
  // The third flag is the right side, as the expected results below show.
  const Tiling right{false, false, true, false};
  // Corners reach further along an edge than the edge is deep. At (15, 5) the pointer is more than
  // 10 px from the left but still gets TopLeft, while at (25, 5) it gets Top. In the same way
  // (790, 595) is exactly 10 px from the right, too far for the plain edge, yet it is BottomRight.
  const Case cases[] = {
      {free_window, 15, 5, FrameEdge::TopLeft},
      {free_window, 25, 5, FrameEdge::Top},
      {free_window, 5, 15, FrameEdge::TopLeft},
      {free_window, 795, 5, FrameEdge::TopRight},
      {free_window, 5, 590, FrameEdge::BottomLeft},
      {free_window, 790, 595, FrameEdge::BottomRight},
      {free_window, 400, 595, FrameEdge::Bottom},
      {free_window, 5, 300, FrameEdge::Left},
      {free_window, 795, 300, FrameEdge::Right},
      {free_window, 400, 300, std::nullopt},
      {free_window, 10, 300, std::nullopt},  // 10 px in is no longer near
      {right, 795, 300, std::nullopt},
      {right, 795, 5, FrameEdge::TopRight},  // the top edge is free
      {right, 400, 5, FrameEdge::Top},
      {Tiling::all(), 2, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resize_edge_at(c.tiling, c.x, c.y, 800, 600), c.edge) << c.x << "," << c.y;
  }
}

TEST(TitleBar, ButtonsFollowTheWindowsStateAndSupport) {
  {
    Decor d;
    d.maximized = true;
    TestDesktop t({800, 600}, d);
    EXPECT_TRUE(t.w().find("window-restore"));
    EXPECT_FALSE(t.w().find("window-maximize"));
    // No margin and no border: the surface fills the window.
    EXPECT_EQ(t.w().find("window-surface")->bounds.size, (ui::Size{800, 600}));
  }
  {
    Decor d;
    d.can_minimize = false;
    TestDesktop t({800, 600}, d);
    EXPECT_FALSE(t.w().find("window-minimize"));
    const float maximize = t.w().find("window-maximize")->bounds.origin.x;
    EXPECT_LT(maximize, t.w().find("window-close")->bounds.origin.x);
    EXPECT_EQ(t.w().find("window-close")->label, "Close");
    const ui::Bounds surface = t.w().find("window-surface")->bounds;
    // The margin of 10 px lies on all four sides, so 800 - 20 = 780 and 600 - 20 = 580.
    EXPECT_EQ(surface.origin, (ui::Point{10, 10}));
    EXPECT_EQ(surface.size, (ui::Size{780, 580}));
  }
  {
    // Tiled on the right: no right margin.
    Decor d;
    // The width loses just the left margin, 800 - 10 = 790, and the height still loses both.
    d.tiling.right = true;
    TestDesktop t({800, 600}, d);
    const ui::Bounds surface = t.w().find("window-surface")->bounds;
    EXPECT_EQ(surface.origin, (ui::Point{10, 10}));
    EXPECT_EQ(surface.size, (ui::Size{790, 580}));
  }
}

TEST(WindowFrame, TheCursorFollowsTheEdgeUnderThePointer) {
  TestDesktop t({800, 600});
  struct Case {
    ui::Point at;
    ui::CursorStyle cursor;
  };
  // The last point follows a corner, so it also shows that the arrow comes back once the pointer
  // leaves the edges.
  const Case cases[] = {
      {{3, 300}, ui::CursorStyle::ResizeLeftRight},
      {{400, 597}, ui::CursorStyle::ResizeUpDown},
      {{3, 3}, ui::CursorStyle::ResizeUpLeftDownRight},
      {{797, 3}, ui::CursorStyle::ResizeUpRightDownLeft},
      {{400, 300}, ui::CursorStyle::Arrow},
  };
  for (const Case& c : cases) {
    t.w().mouse_move(c.at);
    t.settle();
    EXPECT_EQ(t.window().cursor_style(), c.cursor) << c.at.x << "," << c.at.y;
  }
}

TEST(TitleBar, AHoveredButtonsIconTakesTheHoverColour) {
  TestDesktop t({800, 600});
  // Finds the painted colour of the first icon with this name. An icon that was not painted gives
  // none, which equals no colour and so fails the comparison.
  const auto icon_colour = [&](std::string_view name) -> std::optional<ui::Hsla> {
    for (const ui::Primitive& p : t.w().display_list().primitives) {
      if (const auto* i = std::get_if<ui::IconPrim>(&p); i && i->name == name) return i->color;
    }
    return std::nullopt;
  };
  const bool light = ui::light_theme();
  const ui::Hsla resting = light ? ui::rgb(71, 80, 102) : ui::rgb(154, 164, 183);
  const ui::Hsla strong = light ? ui::rgb(27, 33, 48) : ui::rgb(232, 235, 242);
  struct Case {
    std::string_view id;
    ui::Hsla hovered;
    std::string_view other;
  };
  // From the second case on, `other` is the close button hovered in the first case, so a hover
  // colour that stuck would be seen.
  const Case cases[] = {
      {"window-close", ui::white(), "window-maximize"},
      {"window-maximize", strong, "window-close"},
      {"window-minimize", strong, "window-close"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(t.w().hover(c.id));
    t.settle();
    EXPECT_EQ(icon_colour(c.id), c.hovered) << c.id;
    EXPECT_EQ(icon_colour(c.other), resting) << c.id;
  }
}

TEST(TitleBar, APressOnAButtonNeverArmsTheMove) {
  TestDesktop t({800, 600});
  const ui::Bounds close = t.w().find("window-close")->bounds;
  const ui::Point at{close.origin.x + 5, close.origin.y + 5};
  t.w().mouse_down(at);
  // A drag of 40 px to the left, begun on the button, is the gesture that would move the window if
  // the press had reached the title bar.
  t.w().mouse_move({at.x - 40, at.y}, true);
  t.w().mouse_up(at);
  EXPECT_FALSE(t.read().root_view.title_bar_armed);
  for (const std::string& c : t.calls) EXPECT_NE(c, "move");
}

}  // namespace
}  // namespace marvek::desktop::view
