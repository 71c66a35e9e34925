/*
 * Checks the easing arithmetic at fixed moments, then the frame requests in a headless window. The
 * first tests pass times in directly and need no window; the last moves the app's clock by hand
 * and counts how often a small view is drawn before, during and after a run.
 */
#include "view/animation.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {
namespace {

using std::chrono::milliseconds;
// An hour past the clock's zero, which leaves room for a moment before the start.
const ui::Instant kAnimationStart = ui::Instant{} + std::chrono::hours(1);

// A settled value: both ends equal and no duration, but with a rate, so the next retarget gets a
// length of 180 ms per unit.
AnimatedValue button(float at) {
  return {
      .start = kAnimationStart, .duration = {}, .rate = milliseconds(180), .from = at, .to = at};
}

TEST(AnimatedValue, ReadsEasedAndRetargetsFromWhereItIs) {
  AnimatedValue v = button(0);
  EXPECT_EQ(retarget_animation(v, 1, false, kAnimationStart), 0.0f);
  EXPECT_EQ(v.duration, milliseconds(180));
  EXPECT_FLOAT_EQ(animated_value(v, kAnimationStart + milliseconds(90)),
                  0.5f);  // smoothstep is symmetric
  EXPECT_FLOAT_EQ(animated_value(v, kAnimationStart + milliseconds(45)), 0.15625f);
  EXPECT_EQ(animated_value(v, kAnimationStart - milliseconds(1)), 0.0f);  // before the start
  EXPECT_EQ(animated_value(v, kAnimationStart + milliseconds(500)), 1.0f);

  // Aiming where it already heads changes nothing, even half-way.
  const AnimatedValue before = v;
  // Gives the target 1, not the eased 0.5, because the run is left as it is.
  EXPECT_EQ(retarget_animation(v, 1, false, kAnimationStart + milliseconds(90)), 1.0f);
  EXPECT_EQ(v.start, before.start);
  EXPECT_EQ(v.duration, before.duration);

  // Reversed half-way, the way back is half as long.
  EXPECT_FLOAT_EQ(retarget_animation(v, 0, false, kAnimationStart + milliseconds(90)), 0.5f);
  EXPECT_EQ(v.duration, milliseconds(90));
  EXPECT_FLOAT_EQ(v.from, 0.5f);
  // The way back starts at 90 ms and lasts 90 ms, so 179 is its last moving millisecond and 180
  // its end.
  EXPECT_TRUE(animation_running(v, kAnimationStart + milliseconds(179)));
  EXPECT_FALSE(animation_running(v, kAnimationStart + milliseconds(180)));
  EXPECT_EQ(animated_value(v, kAnimationStart + milliseconds(180)), 0.0f);
}

TEST(AnimatedValue, ReducedMotionJumpsToTheEnd) {
  AnimatedValue v = button(0);
  retarget_animation(v, 1, true, kAnimationStart);
  // With a zero duration the value reads as its target at the very moment of the call.
  EXPECT_EQ(v.duration, ui::Duration::zero());
  EXPECT_FALSE(animation_running(v, kAnimationStart));
  EXPECT_EQ(animated_value(v, kAnimationStart), 1.0f);
}

TEST(TileAnimations, RadiusAndLevelsWithAndWithoutAnEntry) {
  TileAnimationMap tiles;
  EXPECT_EQ(tile_corner_radius(tiles, "a", false, kAnimationStart), 24.0f);
  EXPECT_EQ(tile_corner_radius(tiles, "a", true, kAnimationStart), 16.0f);
  EXPECT_EQ(tile_indicator_levels(tiles, "a", kAnimationStart), (IndicatorLevels{}));

  TileAnimations& set = tiles["a"];
  for (auto& v : set.values) v = button(0);
  retarget_animation(set.values[0], 1, false, kAnimationStart);
  // Slot 2 is the middle level, y; being immediate, it reads 1 at the start time, while x and z
  // stay 0.
  retarget_animation(set.values[2], 1, true, kAnimationStart);
  // `selected` is false, yet the radius moves towards 16: with an entry present, the animation
  // decides.
  EXPECT_FLOAT_EQ(tile_corner_radius(tiles, "a", false, kAnimationStart + milliseconds(90)), 20.0f);
  EXPECT_FLOAT_EQ(tile_corner_radius(tiles, "a", false, kAnimationStart + milliseconds(200)),
                  16.0f);
  EXPECT_EQ(tile_animation_values(tiles, "a", kAnimationStart), (IndicatorLevels{0, 1, 0}));
}

// A view that animates one value and counts its frames.
struct Pulse {
  AnimatedValue value = button(0);
  int frames = 0;
  // Each frame asks for the next while the value runs, so the chain ends by itself with the first
  // frame drawn after the end.
  ui::AnyElement render(ui::Window& window, ui::Context<Pulse>&) {
    ++frames;
    request_frame_while_running(window, value);
    return ui::div("pulse").size_full();
  }
};

TEST(AnimatedValue, FramesKeepComingOnlyWhileTheValueRuns) {
  ui::HeadlessApp h;
  ui::Entity<Pulse> view;
  ui::HeadlessWindow w = h.open_window<Pulse>({100, 100}, [&](ui::Window&, ui::App& app) {
    view = app.new_entity<Pulse>([](ui::Context<Pulse>&) { return Pulse{}; });
    return view;
  });
  const auto frames = [&] {
    return view.update(h.app(), [](Pulse& p, ui::Context<Pulse>&) { return p.frames; });
  };
  const int settled = frames();
  h.advance_clock(milliseconds(16));
  EXPECT_EQ(frames(), settled);  // nothing runs: no frames

  // Retargeting only changes the numbers; notify gets the view drawn, and that frame starts the
  // chain of requests.
  view.update(h.app(), [&](Pulse& p, ui::Context<Pulse>& cx) {
    retarget_animation(p.value, 1, false, h.app().now());
    cx.notify();
  });
  w.draw();
  const int started = frames();
  // 20 steps of 16 ms make 320 ms, well past the 180 ms run. About 11 steps fall inside it, so at
  // least 10 frames are expected.
  for (int i = 0; i < 20; ++i) h.advance_clock(milliseconds(16));
  EXPECT_GE(frames() - started, 10);
  // The count is taken after the run has ended, so further clock steps must leave it unchanged.
  const int done = frames();
  h.advance_clock(milliseconds(16));
  h.advance_clock(milliseconds(16));
  EXPECT_EQ(frames(), done);
}

}  // namespace
}  // namespace marvek::desktop::view
