#include "scrolling/scroll_area.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "scrolling/scroll_state.hpp"
#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::scrolling {
namespace {

// An outer area 200 px tall holding 100 px of text and an inner area 100 px tall over ten rows
// of 30 px; row `reveal` (when set) asks for its own reveal while it is laid out.
struct Nested {
  ui::ScrollHandle outer;
  ui::ScrollHandle inner;
  std::shared_ptr<std::optional<int>> reveal = std::make_shared<std::optional<int>>();
  ui::AnyElement render(ui::Window&, ui::Context<Nested>&) {
    ui::Div rows = ui::div("rows").flex().flex_col();
    for (int i = 0; i < 10; ++i) {
      auto wanted = reveal;
      rows = std::move(rows).child(ui::canvas(
                                       [wanted, i](ui::Bounds b, ui::Window& w, ui::App&) {
                                         if (*wanted == i) w.set_focus_reveal(b);
                                       },
                                       [](ui::Bounds, ui::Window&, ui::App&) {})
                                       .h(ui::px(30))
                                       .w_full());
    }
    ui::Div content = ui::div("content")
                          .flex()
                          .flex_col()
                          .child(ui::div("top").h(ui::px(100)))
                          .child(scroll_area("inner", "Inner", inner, std::move(rows))
                                     .h(ui::px(100))
                                     .flex_shrink_0())
                          .child(ui::div("bottom").h(ui::px(300)));
    return scroll_area("outer", "Outer", outer, std::move(content)).h(ui::px(200));
  }
};

struct Fixture {
  Fixture() {
    w.emplace(h.open_window<Nested>({300, 200}, [&](ui::Window&, ui::App& app) {
      view = app.new_entity<Nested>([](ui::Context<Nested>&) { return Nested{}; });
      return view;
    }));
    state = &const_cast<Nested&>(view.read(h.app()));
  }
  ui::HeadlessApp h;
  ui::Entity<Nested> view;
  Nested* state = nullptr;
  std::optional<ui::HeadlessWindow> w;
};

TEST(ScrollArea, ARequestInsideIsTakenByTheInnermostArea) {
  Fixture f;
  // Row 1 (30..60 in the inner area) is in view: consumed, no movement, no redraw.
  *f.state->reveal = 1;
  f.w->window().refresh();
  f.w->draw();
  *f.state->reveal = std::nullopt;
  EXPECT_EQ(f.state->inner.offset().y, 0);
  EXPECT_EQ(f.state->outer.offset().y, 0);
  EXPECT_FALSE(f.w->window().needs_draw());
  EXPECT_FALSE(f.w->window().take_focus_reveal());
  // Row 5 (150..180) lies below: its bottom is brought to the inner area's bottom.
  *f.state->reveal = 5;
  f.w->window().refresh();
  f.w->draw();
  *f.state->reveal = std::nullopt;
  EXPECT_EQ(f.state->inner.offset().y, -80);
  EXPECT_EQ(f.state->outer.offset().y, 0);
  EXPECT_TRUE(f.w->window().needs_draw());
  EXPECT_FALSE(f.w->window().take_focus_reveal());
  // Row 9 (270..300) can go no further than the inner area's end (200).
  *f.state->reveal = 9;
  f.w->window().refresh();
  f.w->draw();
  EXPECT_EQ(f.state->inner.offset().y, -200);
}

TEST(ScrollArea, WhatAnInnerAreaRevealedIsBroughtIntoTheOuterAreasView) {
  Fixture f;
  // The outer area is scrolled so that only the inner area's lower half (at 0..50) shows.
  f.state->outer.set_offset({0, -150});
  f.w->window().refresh();
  f.w->draw();
  // Row 0 is in the inner area's own view but above the window: the outer area moves by 50.
  *f.state->reveal = 0;
  f.w->window().refresh();
  f.w->draw();
  *f.state->reveal = std::nullopt;
  EXPECT_EQ(f.state->inner.offset().y, 0);
  EXPECT_EQ(f.state->outer.offset().y, -100);
  EXPECT_FALSE(f.w->window().take_focus_reveal());
  // Row 9 scrolls the inner area to its end, and the outer one no further than shows it.
  f.w->draw();
  *f.state->reveal = 9;
  f.w->window().refresh();
  f.w->draw();
  *f.state->reveal = std::nullopt;
  EXPECT_EQ(f.state->inner.offset().y, -200);
  EXPECT_EQ(f.state->outer.offset().y, -100);
  EXPECT_FALSE(f.w->window().take_focus_reveal());
}

TEST(ScrollArea, APendingRequestWithNoNewOneInsideStaysPending) {
  Fixture f;
  const ui::Bounds far{{0, 400}, {10, 10}};
  f.w->window().set_focus_reveal(far);
  f.w->window().refresh();
  f.w->draw();
  EXPECT_EQ(f.state->inner.offset().y, 0);
  EXPECT_EQ(f.state->outer.offset().y, 0);
  const auto left = f.w->window().take_focus_reveal();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->origin.y, 400);
}

TEST(WheelStep, LinesGoToTheSmoothScrollPixelsApplyAtOnce) {
  ScrollAnimation slot;
  ui::ScrollHandle handle;
  handle.state().max_offset = {0, 1000};
  handle.set_offset({0, -500});
  ui::ScrollWheelEvent lines;
  lines.in_lines = true;
  lines.delta = {0, 3};
  const WheelStep smooth = clamp_scroll(slot, handle, lines, false, 20, ui::Instant{});
  EXPECT_TRUE(smooth.smooth);
  EXPECT_EQ(smooth.offset, -440);  // 3 lines of 20 px
  EXPECT_TRUE(slot.running);
  EXPECT_EQ(handle.offset().y, -500);  // the animation moves it
  const WheelStep now = clamp_scroll(slot, handle, lines, true, 20, ui::Instant{});
  EXPECT_EQ(now.offset, -380);  // extends the target it was heading for, at once
  EXPECT_EQ(handle.offset().y, -380);
  EXPECT_FALSE(slot.running);

  ui::ScrollWheelEvent sideways;
  sideways.delta = {12, 0};
  const WheelStep pixels = clamp_scroll(slot, handle, sideways, false, 20, ui::Instant{});
  EXPECT_FALSE(pixels.smooth);
  EXPECT_EQ(handle.offset().y, -368);
  EXPECT_EQ(handle.offset().x, 0);

  ui::ScrollHandle short_list;  // maximum offset 0
  EXPECT_EQ(clamp_scroll(slot, short_list, sideways, false, 20, ui::Instant{}).offset, 0);
  EXPECT_EQ(clamp_scroll(slot, short_list, lines, true, 20, ui::Instant{}).offset, 0);
}

}  // namespace
}  // namespace marvek::desktop::scrolling
