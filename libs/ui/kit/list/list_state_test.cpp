#include "ui/kit/list/list_state.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "ui/ui.hpp"

namespace marvek::ui::kit {
namespace {

// Items of 20, 30, … 60 px by turns (a height of its own where `heights` says so), in a list
// 400 px high; with `wrap` each item is a text that wraps below 320 px.
struct Timeline {
  ListState state{10000};
  std::vector<float> heights = std::vector<float>(10000, 0);
  bool wrap = false;
  int built = 0;

  float height(std::size_t i) const {
    return heights[i] > 0 ? heights[i] : 20.0f + static_cast<float>(i % 5) * 10.0f;
  }
  AnyElement render(Window&, Context<Timeline>& cx) {
    auto item = [weak = cx.weak_entity()](std::size_t i, Window&, App& app) -> AnyElement {
      float h = 0;
      bool wraps = false;
      (void)weak.update(app, [&](Timeline& t, Context<Timeline>&) {
        ++t.built;
        h = t.height(i);
        wraps = t.wrap;
      });
      if (wraps) return div(ElementId("item", i)).child(AnyElement(std::string(40, 'x') + " y"));
      return div(ElementId("item", i)).h(px(h));
    };
    return div("root").size_full().child(div("frame").w(full()).max_w(px(400)).h(px(400)).child(
        list("timeline", state, item).size_full()));
  }
};

struct Fixture {
  Fixture() {
    w.emplace(h.open_window<Timeline>({600, 600}, [&](Window&, App& app) {
      view = app.new_entity<Timeline>([](Context<Timeline>&) { return Timeline{}; });
      return view;
    }));
  }
  template <class F>
  void change(F f) {
    view.update(h.app(), [&](Timeline& t, Context<Timeline>& cx) {
      f(t);
      cx.notify();
    });
    w->draw();
  }
  const ListState& state() { return view.read(h.app()).state; }
  Bounds item(std::size_t i) { return *state().item_bounds(i); }
  HeadlessApp h;
  Entity<Timeline> view;
  std::optional<HeadlessWindow> w;
};

TEST(List, TenThousandItemsOfMixedHeightsBuildOnlyTheVisibleOnes) {
  Fixture f;
  const auto [begin, end] = f.state().visible_range();
  EXPECT_EQ(begin, 0u);
  // 20+30+40+50+60 = 200 px per five: 400 px hold ten items.
  EXPECT_EQ(end, 10u);
  EXPECT_LE(f.view.read(f.h.app()).built, 12);
  EXPECT_TRUE(f.w->find("item", 9).has_value());
  EXPECT_FALSE(f.w->find("item", 10).has_value());
  EXPECT_EQ(f.w->find("timeline")->role, Role::List);
  EXPECT_FALSE(f.state().at_end());
  EXPECT_GT(f.state().overflow(), 300000.0f);
}

TEST(List, ScrollToItemBringsItFullyIntoViewWithTheLeastMovement) {
  Fixture f;
  const Bounds list = f.state().bounds();
  f.change([](Timeline& t) { t.state.scroll_to_item(500); });
  EXPECT_FLOAT_EQ(f.item(500).bottom(), list.bottom());  // below: its bottom at the bottom
  const ListOffset at = f.state().offset();
  f.change([](Timeline& t) { t.state.scroll_to_item(497); });  // in view: nothing moves
  EXPECT_EQ(f.state().offset(), at);
  f.change([](Timeline& t) { t.state.scroll_to_item(10); });  // above: its top at the top
  EXPECT_FLOAT_EQ(f.item(10).top(), list.top());
  EXPECT_EQ(f.state().offset(), (ListOffset{10, 0}));
  // The last item: the end shows and nothing lies past it.
  f.change([](Timeline& t) { t.state.scroll_to_item(9999); });
  EXPECT_FLOAT_EQ(f.item(9999).bottom(), list.bottom());
  EXPECT_TRUE(f.state().at_end());
}

TEST(List, GrowingAnItemAboveTheViewLeavesTheFirstVisibleItemStill) {
  Fixture f;
  f.change([](Timeline& t) { t.state.scroll_to({50, 5}); });
  const float top = f.item(50).top();
  f.change([](Timeline& t) {
    t.heights[10] = 500;
    t.heights[49] = 300;
    t.state.remeasure(10);
    t.state.remeasure(49);
  });
  EXPECT_FLOAT_EQ(f.item(50).top(), top);
  EXPECT_EQ(f.state().offset(), (ListOffset{50, 5}));
  // Scrolling back up into the grown item measures it anew.
  f.w->scroll(f.state().bounds().center(), {0, 10});
  EXPECT_EQ(f.state().offset(), (ListOffset{49, 295}));
  EXPECT_FLOAT_EQ(*f.state().measured_height(49), 300);
}

TEST(List, AWidthChangeDropsTheMeasuredHeights) {
  Fixture f;
  f.change([](Timeline& t) {
    t.wrap = true;
    t.state.reset(10000);
  });
  EXPECT_FLOAT_EQ(*f.state().measured_height(0), 20);  // one line at 400 px
  f.change([](Timeline& t) { t.state.scroll_to({40, 0}); });
  EXPECT_TRUE(f.state().measured_height(55).has_value());  // 40 to 59 shown
  f.w->resize({250, 600});
  f.change([](Timeline& t) { t.state.scroll_to({0, 0}); });
  // 250 px wide now: two lines.
  EXPECT_FLOAT_EQ(*f.state().measured_height(0), 40);
  EXPECT_FLOAT_EQ(*f.state().measured_height(40), 40);  // shown at the new width: 40 to 49
  EXPECT_FALSE(f.state().measured_height(55).has_value());
}

TEST(List, TheWheelStopsAtTheEndsAndAScrollbarHandleMovesTheList) {
  Fixture f;
  const Point over = f.state().bounds().center();
  f.w->scroll(over, {0, 50});  // at the top already: not taken
  EXPECT_EQ(f.state().offset(), ListOffset{});
  f.w->scroll(over, {0, -45});
  EXPECT_EQ(f.state().offset(), (ListOffset{1, 25}));
  f.w->scroll(over, {0, 2}, /*in_lines=*/true);
  EXPECT_EQ(f.state().offset(), (ListOffset{0, 5}));
  // The pixel handle that a scrollbar drags: 200 px per five items.
  EXPECT_FLOAT_EQ(f.state().scroll_handle().offset().y, -5);
  // Items not yet measured count as the mean height (about 40 px here).
  f.change([](Timeline& t) { request_offset(t.state.scroll_handle(), {0, -2010}); });
  EXPECT_NEAR(static_cast<double>(f.state().offset().item), 50.0, 6.0);
  // At the end the wheel goes on to whoever is around the list.
  f.change([](Timeline& t) { t.state.scroll_to_item(9999); });
  EXPECT_TRUE(f.state().at_end());
  const ListOffset end = f.state().offset();
  f.w->scroll(over, {0, -100});
  EXPECT_EQ(f.state().offset(), end);
}

TEST(List, SplicedItemsKeepTheViewOnItsItem) {
  ListState state(100);
  state.scroll_to({50, 5});
  state.splice(10, 12, 5);  // two replaced by five above the view
  EXPECT_EQ(state.count(), 103u);
  EXPECT_EQ(state.offset(), (ListOffset{53, 5}));
  state.splice(60, 70, 0);  // below: nothing moves
  EXPECT_EQ(state.offset(), (ListOffset{53, 5}));
  state.splice(50, 55, 1);  // the item in view goes: the view starts at what replaced it
  EXPECT_EQ(state.offset(), (ListOffset{50, 0}));
  state.splice(200, 300, 0);  // past the end: clamped, nothing removed
  EXPECT_EQ(state.count(), 89u);
}

}  // namespace
}  // namespace marvek::ui::kit
