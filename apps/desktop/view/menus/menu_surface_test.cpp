#include "view/menus/menu_surface.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "handlers/surfaces.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::menus {
namespace {

using placement::AtPoint;
using placement::BelowBounds;
using view::testing::TestDesktop;

TEST(MenuSurfaceGeometry, SizeFromTheWindowAndThePlacement) {
  struct Case {
    const char* name;
    MenuPlacement placement;
    ui::Size viewport;
    float inset;
    SurfaceLimits want;
  };
  const Case cases[] = {
      {"wide window", AtPoint{10, 10}, {1280, 820}, 0, {320, 804}},
      {"with a shadow margin", AtPoint{10, 10}, {1280, 820}, 10, {320, 764}},
      {"narrow window", AtPoint{0, 0}, {15, 15}, 0, {0, 0}},
      {"narrow with a margin", AtPoint{0, 0}, {55, 55}, 10, {0, 0}},
      {"just wide enough", AtPoint{0, 0}, {336, 400}, 0, {320, 384}},
      // The larger of the room above (700) and below (90), less margin and gap.
      {"rect near the bottom", BelowBounds{40, 700, 100, 30}, {1280, 820}, 0, {320, 688}},
      {"rect near the top", BelowBounds{40, 20, 100, 30}, {1280, 820}, 10, {320, 748}},
      {"rect in a tiny window", BelowBounds{0, 2, 10, 6}, {300, 10}, 0, {284, 0}},
  };
  for (const Case& c : cases) {
    const SurfaceLimits got = surface_limits(c.placement, 320, c.viewport, c.inset);
    EXPECT_FLOAT_EQ(got.width, c.want.width) << c.name;
    EXPECT_FLOAT_EQ(got.max_height, c.want.max_height) << c.name;
  }
}

TEST(MenuSurfaceGeometry, PlacementKeepsTheSurfaceInsideTheWindow) {
  struct Case {
    const char* name;
    MenuPlacement placement;
    ui::Size size;
    ui::Size viewport;
    float inset;
    ui::Point want;
  };
  const Case cases[] = {
      {"at the pointer", AtPoint{200, 150}, {320, 200}, {1280, 820}, 0, {200, 150}},
      // Shifted up and left to end m px from the edges.
      {"bottom-right corner", AtPoint{1275, 815}, {320, 200}, {1280, 820}, 0, {952, 612}},
      {"corner with a margin", AtPoint{1275, 815}, {320, 200}, {1280, 820}, 10, {942, 602}},
      {"top-left corner", AtPoint{2, 3}, {320, 200}, {1280, 820}, 0, {8, 8}},
      // Above when it fits there, left edges aligned.
      {"rect with room above",
       BelowBounds{100, 500, 80, 30},
       {320, 200},
       {1280, 820},
       0,
       {100, 296}},
      {"rect at the top opens below",
       BelowBounds{100, 10, 80, 30},
       {320, 200},
       {1280, 820},
       0,
       {100, 44}},
      // Room above 168, below 168, 300 fits neither: below (224), then moved inside (92).
      {"equal room, fits neither",
       BelowBounds{50, 180, 80, 40},
       {320, 300},
       {1280, 400},
       0,
       {50, 92}},
      // More room above (288 against 48): above, then moved inside.
      {"more room above, fits neither",
       BelowBounds{50, 300, 80, 40},
       {320, 350},
       {1280, 400},
       0,
       {50, 8}},
      {"rect at the right edge",
       BelowBounds{1200, 10, 80, 30},
       {320, 200},
       {1280, 820},
       0,
       {952, 44}},
  };
  for (const Case& c : cases) {
    const ui::Point got = surface_position(c.placement, c.size, c.viewport, c.inset);
    EXPECT_FLOAT_EQ(got.x, c.want.x) << c.name;
    EXPECT_FLOAT_EQ(got.y, c.want.y) << c.name;
  }
}

// A menu of `rows` action rows, made the way the call window's dropdowns make theirs.
std::uint64_t open_rows(TestDesktop& t, std::size_t rows, std::uint8_t kind = 6,
                        MenuPlacement where = AtPoint{100, 100}) {
  std::uint64_t id = 0;
  t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    handlers::MenuRequest r;
    r.kind = kind;
    r.target = "call-test";
    r.placement = where;
    r.items = [rows](const state::Desktop&) {
      std::vector<MenuItem> items;
      for (std::size_t i = 0; i < rows; ++i) {
        item::Action a;
        a.id = fmt::format("row-{}", i);
        a.label = fmt::format("Row {}", i);
        a.icon = "copy";
        items.emplace_back(std::move(a));
      }
      return items;
    };
    r.id = id = next_menu_request_id();
    open_surfaces(cx.app()).menu = std::move(r);
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  return id;
}

std::string row(std::uint64_t menu, std::size_t i) {
  return fmt::format("menu-item:{}:row-{}", menu, i);
}

// The surface box's own quad.
std::optional<ui::QuadPrim> surface_quad(TestDesktop& t) {
  const auto box = t.w().find("context-menu");
  if (!box) return std::nullopt;
  for (const ui::Primitive& p : t.w().display_list().primitives) {
    const auto* q = std::get_if<ui::QuadPrim>(&p);
    if (q != nullptr && q->bounds == box->bounds) return *q;
  }
  return std::nullopt;
}

TEST(MenuSurface, FlatMenusAreSquareAndTranslucent) {
  struct Case {
    std::uint8_t kind;
    float radius;
    float alpha;
    float width;
  };
  const Case cases[] = {{0, 0, 235.0f / 255.0f, 224}, {10, 8, 1, 224}, {6, 8, 1, 320}};
  for (const Case& c : cases) {
    TestDesktop t;
    open_rows(t, 2, c.kind);
    const std::optional<ui::QuadPrim> quad = surface_quad(t);
    ASSERT_TRUE(quad) << int(c.kind);
    EXPECT_EQ(quad->radii, ui::Corners<float>::all(c.radius)) << int(c.kind);
    EXPECT_NEAR(quad->background.a, c.alpha, 1e-4) << int(c.kind);
    EXPECT_FLOAT_EQ(quad->bounds.size.width, c.width) << int(c.kind);
  }
}

// Rows "row-0" … for the open menu.
void set_rows(TestDesktop& t, int rows) {
  t.update([rows](state::Desktop&, ui::Context<state::Desktop>& cx) {
    open_surfaces(cx.app()).menu->items = [rows](const state::Desktop&) {
      std::vector<MenuItem> items;
      for (int i = 0; i < rows; ++i) {
        item::Action a;
        a.id = fmt::format("row-{}", i);
        a.label = "Row";
        items.emplace_back(std::move(a));
      }
      return items;
    };
  });
}

TEST(MenuSurface, ScrollbarRoomOnlyWhileTheRowsOverflow) {
  TestDesktop t({1280, 300});
  const std::uint64_t id = open_rows(t, 2);
  const auto row_width = [&] { return t.w().find(row(id, 0))->bounds.size.width; };
  const auto list_width = [&] { return t.w().find("context-menu-actions")->bounds.size.width; };
  EXPECT_FLOAT_EQ(row_width(), list_width());
  // Nor is a track drawn over the rows' right edge then, where it would hide a focused row's ring.
  const auto track_drawn = [&] {
    const ui::Bounds bar = t.w().find("context-menu-scrollbar")->bounds;
    return std::ranges::any_of(t.w().display_list().primitives, [&](const ui::Primitive& p) {
      const auto* q = std::get_if<ui::QuadPrim>(&p);
      return q && q->bounds == bar && q->background.a > 0;
    });
  };
  EXPECT_FALSE(track_drawn());

  // Too many rows for the window: the first frame still assumes they fit and asks for the next
  // one, which makes room for the scrollbar.
  set_rows(t, 30);
  t.w().draw();
  EXPECT_TRUE(t.window().needs_draw());
  t.settle();
  EXPECT_FLOAT_EQ(row_width(), list_width() - 12);
  EXPECT_TRUE(track_drawn());

  // Back to two rows: the room goes again.
  set_rows(t, 2);
  t.settle();
  EXPECT_FLOAT_EQ(row_width(), list_width());
  EXPECT_FALSE(track_drawn());
}

TEST(MenuSurface, ALongMenuInAShortWindowScrollsToItsLastRow) {
  TestDesktop t({1280, 300});
  const std::uint64_t id = open_rows(t, 30);
  const ui::Bounds box = t.w().find("context-menu")->bounds;
  const ui::Bounds list = t.w().find("context-menu-actions")->bounds;
  // Inside the window less its margin (8 px and the 10 px shadow margin on each side).
  EXPECT_GE(box.top(), 18);
  EXPECT_LE(box.bottom(), 282);
  EXPECT_GT(t.w().find(row(id, 29))->bounds.top(), list.bottom());

  const ui::Point over{list.left() + 20, list.top() + 20};
  for (int i = 0; i < 20; ++i) t.w().scroll(over, {0, -200});
  t.settle();
  const ui::Bounds last = t.w().find(row(id, 29))->bounds;
  EXPECT_LE(last.bottom(), list.bottom() + 0.5f);
  EXPECT_GE(last.top(), list.top());
  ASSERT_TRUE(t.w().click(row(id, 29)));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
}

TEST(MenuSurface, AReopenedMenuStartsAtTheTop) {
  TestDesktop t({1280, 300});
  const std::uint64_t first = open_rows(t, 30);
  const ui::Bounds list = t.w().find("context-menu-actions")->bounds;
  t.w().scroll({list.left() + 20, list.top() + 20}, {0, -200});
  t.settle();
  EXPECT_LT(t.w().find(row(first, 0))->bounds.top(), list.top());

  const std::uint64_t second = open_rows(t, 30);
  ASSERT_NE(first, second);
  EXPECT_FALSE(t.w().find(row(first, 0)));
  EXPECT_GE(t.w().find(row(second, 0))->bounds.top(),
            t.w().find("context-menu-actions")->bounds.top());
}

TEST(MenuSurface, TabStaysAmongTheRows) {
  TestDesktop t;
  const std::uint64_t id = open_rows(t, 2);
  // The actions list holds the focus; Tab walks the rows and comes back round, never reaching
  // the composer beneath.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(t.w().key_down("tab"));
    t.settle();
    EXPECT_FALSE(t.composer_focused());
  }
  // List, row 0, row 1, list, row 0: Enter runs row 0.
  bool ran = false;
  t.update([&](state::Desktop&, ui::Context<state::Desktop>& cx) {
    open_surfaces(cx.app()).menu->run_item = [&](state::Desktop&, std::string_view item,
                                                 ui::Window&, ui::Context<state::Desktop>&) {
      ran = item == "row-0";
    };
  });
  t.settle();
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_TRUE(ran);
  (void)id;
}

TEST(MenuSurface, UpDownHomeAndEndStepThroughTheRows) {
  TestDesktop t;
  std::string ran;
  // From the list as the menu opens: Up goes round to the last row; Down from there comes
  // round to the first, not to the list.
  const std::vector<std::pair<std::vector<std::string>, std::string>> walks{
      {{"up"}, "row-2"},
      {{"up", "down"}, "row-0"},
      {{"down", "down", "down", "up"}, "row-1"},
      {{"down", "end"}, "row-2"},
      {{"end", "home"}, "row-0"}};
  for (const auto& [keys, want] : walks) {
    (void)open_rows(t, 3);
    t.update([&](state::Desktop&, ui::Context<state::Desktop>& cx) {
      open_surfaces(cx.app()).menu->run_item = [&](state::Desktop&, std::string_view item,
                                                   ui::Window&,
                                                   ui::Context<state::Desktop>&) { ran = item; };
    });
    t.settle();
    for (const std::string& key : keys) {
      EXPECT_TRUE(t.w().key_down(key));
      t.settle();
      EXPECT_FALSE(t.composer_focused());
    }
    ran.clear();
    EXPECT_TRUE(t.w().key_down("enter"));
    t.settle();
    EXPECT_EQ(ran, want) << keys.size();
  }
}

TEST(MenuSurface, APressOnTheOpeningControlLeavesTheMenuOpen) {
  TestDesktop t;
  open_rows(t, 2, 6, BelowBounds{400, 600, 120, 30});
  const ui::Bounds box = t.w().find("context-menu")->bounds;
  EXPECT_FLOAT_EQ(box.left(), 400);
  EXPECT_FLOAT_EQ(box.bottom(), 596);  // above, 4 px from the control
  t.w().mouse_down({450, 610});
  t.settle();
  EXPECT_TRUE(t.read().root_view.layers.menu_request);
  t.w().mouse_down({700, 610});
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
}

}  // namespace
}  // namespace marvek::desktop::menus
