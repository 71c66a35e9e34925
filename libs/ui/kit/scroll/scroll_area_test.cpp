#include "ui/kit/scroll/scroll_area.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui::kit {
namespace {

// An outer area 200 px high with 300 px above an inner area (100 px high, 20 rows of 30 px)
// and 300 px below it.
struct Nested {
  ScrollHandle outer, inner;
  std::vector<FocusHandle> focus;

  AnyElement render(Window&, Context<Nested>& cx) {
    if (focus.empty()) {
      for (int i = 0; i < 20; ++i) focus.push_back(cx.focus_handle().tab_stop(true));
    }
    Div rows = div().flex().flex_col();
    for (std::size_t i = 0; i < 20; ++i) {
      rows = std::move(rows).child(
          reveal_on_focus(div(ElementId("row", i)).h(px(30)).track_focus(focus[i]), focus[i]));
    }
    Div body = div()
                   .flex()
                   .flex_col()
                   .child(div().h(px(300)))
                   .child(scroll_area("inner", "Rows", inner, std::move(rows)).h(px(100)));
    body = std::move(body).child(div().h(px(300)));
    return div("root").size_full().child(
        scroll_area("outer", "Body", outer, std::move(body)).h(px(200)));
  }
};

struct Fixture {
  Fixture() {
    w.emplace(h.open_window<Nested>({300, 300}, [&](Window&, App& app) {
      view = app.new_entity<Nested>([](Context<Nested>&) { return Nested{}; });
      return view;
    }));
  }
  const Nested& state() { return view.read(h.app()); }
  float outer() { return state().outer.offset().y; }
  float inner() { return state().inner.offset().y; }
  HeadlessApp h;
  Entity<Nested> view;
  std::optional<HeadlessWindow> w;
};

TEST(ScrollArea, TheInnermostAreaTakesTheWheelUntilItsEndThenPassesItOn) {
  Fixture f;
  EXPECT_EQ(f.w->find("inner")->role, Role::ScrollArea);
  EXPECT_EQ(f.w->find("inner")->label, "Rows");
  // Bring the inner area under the pointer.
  f.w->scroll({50, 50}, {0, -250});
  EXPECT_FLOAT_EQ(f.outer(), -250);
  const Point over_inner{50, 100};
  f.w->scroll(over_inner, {0, -3}, /*in_lines=*/true);  // 3 lines of 20 px
  EXPECT_FLOAT_EQ(f.inner(), -60);
  EXPECT_FLOAT_EQ(f.outer(), -250);
  f.w->scroll(over_inner, {0, -1000});
  EXPECT_FLOAT_EQ(f.inner(), -500);  // its end: 600 - 100
  EXPECT_FLOAT_EQ(f.outer(), -250);
  f.w->scroll(over_inner, {0, -40});
  EXPECT_FLOAT_EQ(f.inner(), -500);
  EXPECT_FLOAT_EQ(f.outer(), -290);
}

TEST(ScrollArea, RevealScrollsTheLeastAndOnlyWhenNeeded) {
  EXPECT_FLOAT_EQ(reveal_offset(0, 500, {{0, 0}, {10, 100}}, {{0, 20}, {10, 30}}), 0);
  EXPECT_FLOAT_EQ(reveal_offset(0, 500, {{0, 0}, {10, 100}}, {{0, 120}, {10, 30}}), -50);
  EXPECT_FLOAT_EQ(reveal_offset(-200, 500, {{0, 0}, {10, 100}}, {{0, -40}, {10, 30}}), -160);
  EXPECT_FLOAT_EQ(reveal_offset(0, 20, {{0, 0}, {10, 100}}, {{0, 400}, {10, 30}}), -20);
  // Taller than the region: its top shows.
  EXPECT_FLOAT_EQ(reveal_offset(0, 500, {{0, 0}, {10, 100}}, {{0, 150}, {10, 300}}), -150);

  ScrollHandle handle;
  handle.state().max_offset = {0, 50};
  EXPECT_TRUE(request_offset(handle, {0, -80}));
  EXPECT_FLOAT_EQ(handle.offset().y, -50);
  EXPECT_FALSE(request_offset(handle, {0, -60}));
}

TEST(ScrollArea, AFocusedRowOutOfViewIsRevealedThroughBothAreas) {
  Fixture f;
  // Row 12 lies 360 px into the inner area, which lies 300 px into the outer one.
  f.w->window().focus(f.state().focus[12]);
  f.w->draw();
  f.w->draw();
  const Bounds row = f.w->find("row", 12)->bounds;
  const Bounds inner = f.w->find("inner")->bounds;
  const Bounds outer = f.w->find("outer")->bounds;
  EXPECT_GE(row.top(), inner.top());
  EXPECT_LE(row.bottom(), inner.bottom() + 0.01f);
  EXPECT_GE(inner.top(), outer.top());
  EXPECT_LE(row.bottom(), outer.bottom() + 0.01f);
  EXPECT_FLOAT_EQ(f.inner(), -290);  // row bottom (390) at the inner area's bottom (100)
  // Focus moving within view moves nothing.
  const float inner_before = f.inner(), outer_before = f.outer();
  f.w->window().focus(f.state().focus[11]);
  f.w->draw();
  f.w->draw();
  EXPECT_FLOAT_EQ(f.inner(), inner_before);
  EXPECT_FLOAT_EQ(f.outer(), outer_before);
  // An explicit request for a rectangle already in view changes nothing either.
  request_reveal(f.w->window(), f.w->find("row", 11)->bounds);
  f.w->draw();
  EXPECT_FLOAT_EQ(f.inner(), inner_before);
}

}  // namespace
}  // namespace marvek::ui::kit
