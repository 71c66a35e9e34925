/*
 * Drives route_wheel against a Desktop in a headless application and checks which of two scrolls
 * moved, the dialog body or one inner list. Offsets are 0 at the top and grow negative downwards,
 * so a delta of -40 scrolls 40 further down. Pixel deltas show in the offsets at once, while line
 * deltas start a smooth scroll that needs frames to move. The tests advance time through the
 * headless clock, which makes the 500 ms gesture limit and the 16 ms frames exact.
 */
#include "scrolling/wheel.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::scrolling {
namespace {

using std::chrono::milliseconds;

struct Blank {
  ui::AnyElement render(ui::Window&, ui::Context<Blank>&) { return ui::div("blank").size_full(); }
};

// A Desktop beside a plain window: the dialog body and one inner list "channels".
struct WheelFixture {
  // The Desktop is an entity of its own here, not the window's root; the window supplies the
  // frames and the line height. The body can scroll by 500 and the list by 100, so their offsets
  // run down to -500 and -100. The 1 given with "channels" tells one element under that id from
  // the next.
  WheelFixture() {
    w.emplace(h.open_window<Blank>({300, 300}, [](ui::Window&, ui::App& app) {
      return app.new_entity<Blank>([](ui::Context<Blank>&) { return Blank{}; });
    }));
    desktop = h.app().new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
    desktop.update(h.app(), [](state::Desktop& d, ui::Context<state::Desktop>&) {
      d.dialog_scroll.state().max_offset = {0, 500};
      ui::ScrollHandle inner;
      inner.state().max_offset = {0, 100};
      register_scroll_area(d.scroll_areas, "channels", 1, inner);
    });
  }
  template <class F>
  auto with(F f) {
    return desktop.update(h.app(), f);
  }
  bool wheel(std::optional<std::string_view> hovered, float dy, bool lines = false, float dx = 0) {
    return with([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      ui::ScrollWheelEvent e;
      e.delta = {dx, dy};
      e.in_lines = lines;
      return route_wheel(d, hovered, e, w->window(), cx);
    });
  }
  float inner() {
    return with([](state::Desktop& d, ui::Context<state::Desktop>&) {
      return anchor_for_element(d.scroll_areas, "channels").offset().y;
    });
  }
  float body() {
    return with(
        [](state::Desktop& d, ui::Context<state::Desktop>&) { return d.dialog_scroll.offset().y; });
  }
  void set_inner(float y) {
    with([y](state::Desktop& d, ui::Context<state::Desktop>&) {
      anchor_for_element(d.scroll_areas, "channels").set_offset({0, y});
    });
  }
  // Members are destroyed in reverse order, so the entity and the window go before the application
  // they were made in.
  ui::HeadlessApp h;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<state::Desktop> desktop;
};

TEST(WheelRouting, AnInnerListAtItsEndHandsTheGestureToTheBodyUntilAPause) {
  WheelFixture f;
  f.set_inner(-100);  // at its bottom
  EXPECT_TRUE(f.wheel("channels", -40));
  EXPECT_EQ(f.body(), -40);
  f.h.advance_clock(milliseconds(100));
  f.set_inner(-50);  // even where the list could move, the gesture stays on the body
  EXPECT_TRUE(f.wheel("channels", -40));
  EXPECT_EQ(f.body(), -80);
  EXPECT_EQ(f.inner(), -50);
  // The last event is now 501 ms old, so the latch has run out and the list, which can still move,
  // takes the delta: -50 - 40 = -90.
  f.h.advance_clock(milliseconds(501));
  EXPECT_TRUE(f.wheel("channels", -40));
  EXPECT_EQ(f.inner(), -90);
  EXPECT_EQ(f.body(), -80);
}

TEST(WheelRouting, AGestureStaysInTheInnerAreaForHalfASecondAfterItsEnd) {
  WheelFixture f;
  f.set_inner(-90);
  // The list has only 10 left, so the 40 is cut at its end and the remaining 30 is not passed on
  // to the body.
  EXPECT_TRUE(f.wheel("channels", -40));
  EXPECT_EQ(f.inner(), -100);
  f.h.advance_clock(milliseconds(300));
  EXPECT_TRUE(f.wheel("channels", -40));  // latched: the body does not move
  EXPECT_EQ(f.inner(), -100);
  EXPECT_EQ(f.body(), 0);
  // This event comes 799 ms after the first one and is still latched: every event renews the 500
  // ms, even one that could not move the list.
  f.h.advance_clock(milliseconds(499));
  EXPECT_TRUE(f.wheel("channels", -40));
  EXPECT_EQ(f.body(), 0);
  // A gap of exactly 500 ms already counts as a pause.
  f.h.advance_clock(milliseconds(500));
  EXPECT_TRUE(f.wheel("channels", -40));
  EXPECT_EQ(f.body(), -40);
}

TEST(WheelRouting, DeltasLinesAndTheUnconsumedZero) {
  WheelFixture f;
  EXPECT_FALSE(f.wheel("channels", 0));
  EXPECT_FALSE(f.wheel(std::nullopt, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(f.body(), 0);
  EXPECT_TRUE(f.wheel(std::nullopt, 0, false, -30));  // horizontal only: scrolls vertically
  EXPECT_EQ(f.body(), -30);
  EXPECT_TRUE(f.wheel(std::nullopt, 10));
  EXPECT_EQ(f.body(), -20);
  // -20 + 100 is cut at 0, and the event still counts as consumed.
  EXPECT_TRUE(f.wheel(std::nullopt, 100));  // never above the top
  EXPECT_EQ(f.body(), 0);
}

TEST(WheelRouting, ANewElementUnderAnIdEndsTheGestureOnIt) {
  WheelFixture f;
  f.set_inner(-50);
  // A line delta is needed here, because it leaves an animation running that the new element can
  // end.
  EXPECT_TRUE(f.wheel("channels", -10, true));
  f.with([](state::Desktop& d, ui::Context<state::Desktop>&) {
    EXPECT_EQ(d.scroll_areas.active, "channels");
    EXPECT_TRUE(d.scroll_areas.element_scroll_animation.running);
    register_scroll_area(d.scroll_areas, "channels", 1,
                         anchor_for_element(d.scroll_areas, "channels"));
    EXPECT_EQ(d.scroll_areas.active, "channels");  // the same element: nothing ends
    register_scroll_area(d.scroll_areas, "channels", 2, ui::ScrollHandle{});
    EXPECT_FALSE(d.scroll_areas.active);
    EXPECT_FALSE(d.scroll_areas.element_scroll_animation.running);
    EXPECT_FALSE(d.scroll_areas.wheel_latch);
    reset_scroll_state(d.scroll_areas);
    EXPECT_TRUE(d.scroll_areas.anchors.empty());
  });
}

TEST(SmoothScroll, TenWheelEventsInOneFrameScheduleOneStepThatRunsUntilSettled) {
  WheelFixture f;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(f.wheel(std::nullopt, -1, true));
  // One run collects all ten events, so its end is ten lines down; the equality holds while that
  // is within the body's 500.
  const float target = -10 * f.w->window().line_height();
  f.with([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    EXPECT_TRUE(d.scroll_frame_scheduled);
    EXPECT_EQ(d.dialog_scroll_animation.to, target);  // each event extended the one run
    // False means that a step is already outstanding, not that nothing runs.
    EXPECT_FALSE(schedule_scroll_frame(d, f.w->window(), cx));
  });
  EXPECT_EQ(f.body(), 0);  // nothing moves before the frame
  f.h.advance_clock(milliseconds(16));
  const float first = f.body();
  EXPECT_LT(first, 0);
  EXPECT_GT(first, target);
  // With the frame above this makes 13 frames, or 208 ms, by which time the run has landed exactly
  // on its target.
  for (int i = 0; i < 12; ++i) f.h.advance_clock(milliseconds(16));
  EXPECT_EQ(f.body(), target);
  const std::uint64_t frames = f.w->window().frame_count();
  f.with([](state::Desktop& d, ui::Context<state::Desktop>&) {
    EXPECT_FALSE(any_scroll_running(d));
    EXPECT_FALSE(d.scroll_frame_scheduled);
  });
  f.h.advance_clock(milliseconds(16));
  EXPECT_EQ(f.w->window().frame_count(), frames);  // settled: no more frames
}

}  // namespace
}  // namespace marvek::desktop::scrolling
