/*
 * Drives a scrollbar beside a scroll area with simulated mouse events in a headless window.
 * Results are read from the handle that both share, from the painted quads and from the track
 * bounds the marks hook records.
 */
#include "ui/kit/scroll/scrollbar.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "ui/ui.hpp"

namespace marvek::ui::kit {
namespace {

// 1,000 px of content in a 100 px area: the thumb is 20 px (the least) on a 100 px track and
// the handle moves over 900 px.
struct Panel {
  ScrollHandle handle;
  std::vector<Bounds> marked;

  AnyElement render(Window&, Context<Panel>& cx) {
    auto record = [weak = cx.weak_entity()](Bounds track, const ScrollHandle&, Window& w) {
      // Only 2 px high, so the colour test below, which looks for quads of the thumb's height,
      // does not take the mark for the thumb.
      w.paint_quad({{track.origin, {track.size.width, 2}}, {}, rgb(255, 0, 0), {}, {}});
      (void)weak.update(w.app(), [&](Panel& p, Context<Panel>&) { p.marked.push_back(track); });
    };
    return div("root")
        .size_full()
        .relative()
        .child(scroll_area("area", "Content", handle, div().h(px(1000))).w(px(100)).h(px(100)))
        .child(div().absolute().left(px(100)).top(px(0)).w(px(10)).h(px(100)).child(
            scrollbar("bar", handle).w(px(10)).h(px(100)).marks(record)));
  }
};

struct Fixture {
  Fixture() {
    w.emplace(h.open_window<Panel>({300, 300}, [&](Window&, App& app) {
      view = app.new_entity<Panel>([](Context<Panel>&) { return Panel{}; });
      return view;
    }));
  }
  float offset() { return view.read(h.app()).handle.offset().y; }
  // Outlives the view and the window, since members are destroyed in reverse order.
  HeadlessApp h;
  Entity<Panel> view;
  std::optional<HeadlessWindow> w;
};

TEST(Scrollbar, ThumbDragMovesTheHandleWithinItsRange) {
  Fixture f;
  const std::optional<Bounds> thumb =
      thumb_bounds(f.w->find("bar")->bounds, f.view.read(f.h.app()).handle);
  ASSERT_TRUE(thumb);
  EXPECT_FLOAT_EQ(thumb->size.height, kMinThumb);
  // Grab the thumb 5 px into it and move 40 px: half of the 80 px it can travel.
  f.w->mouse_down({105, 5});
  // The flag says the button is still down; a move without it would end the drag.
  f.w->mouse_move({105, 45}, true);
  EXPECT_FLOAT_EQ(f.offset(), -450);
  // (900 - 5) / 80 is far above 1, so the fraction is clamped and the offset stops at -900.
  f.w->mouse_move({105, 900}, true);  // far past the end: the end
  EXPECT_FLOAT_EQ(f.offset(), -900);
  f.w->mouse_move({105, -900}, true);
  EXPECT_FLOAT_EQ(f.offset(), 0);
  f.w->mouse_up({105, -900});
  f.w->mouse_move({105, 60});  // released: the thumb stays
  EXPECT_FLOAT_EQ(f.offset(), 0);
}

TEST(Scrollbar, TrackPressesPageTowardsThePressAndStopAtTheEnds) {
  Fixture f;
  // The thumb covers 0 to 20, so this press is below it and pages down by the view's 100 px.
  f.w->mouse_down({105, 90});
  f.w->mouse_up({105, 90});
  EXPECT_FLOAT_EQ(f.offset(), -100);
  // Eight of these presses reach -900. The thumb then covers 80 to 100, so the remaining presses
  // at 99 grab and release it without moving anything.
  for (int i = 0; i < 12; ++i) {
    f.w->mouse_down({105, 99});
    f.w->mouse_up({105, 99});
  }
  EXPECT_FLOAT_EQ(f.offset(), -900);
  // Above the thumb now, so the offset goes back one page.
  f.w->mouse_down({105, 2});
  f.w->mouse_up({105, 2});
  EXPECT_FLOAT_EQ(f.offset(), -800);
}

TEST(Scrollbar, TheThumbLightsUpUnderThePointerAndMarksAreDrawnOnTheTrack) {
  Fixture f;
  const ScrollbarColors colors;
  auto thumb_color = [&]() -> std::optional<Hsla> {
    std::optional<Hsla> last;
    for (const Primitive& p : f.w->display_list().primitives) {
      const auto* q = std::get_if<QuadPrim>(&p);
      if (q != nullptr && q->bounds.left() == 100 && q->bounds.size.height == kMinThumb)
        last = q->background;
    }
    return last;
  };
  EXPECT_EQ(thumb_color(), colors.thumb);
  // This point is on the track below the thumb: hovering anywhere on the bar lights the thumb.
  f.w->mouse_move({105, 50});
  EXPECT_EQ(thumb_color(), colors.thumb_hover);
  f.w->mouse_move({250, 250});
  EXPECT_EQ(thumb_color(), colors.thumb);
  const std::vector<Bounds>& marked = f.view.read(f.h.app()).marked;
  ASSERT_FALSE(marked.empty());
  // The hook gets the whole track in window coordinates, not the thumb.
  EXPECT_EQ(marked.back(), (Bounds{{100, 0}, {10, 100}}));
}

}  // namespace
}  // namespace marvek::ui::kit
