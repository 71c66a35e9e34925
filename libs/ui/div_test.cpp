#include "ui/div.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

struct List {
  ScrollHandle handle;
  AnyElement render(Window&, Context<List>&) {
    auto list = div().id("list").size_full().overflow_y_scroll().track_scroll(handle);
    for (std::uint64_t i = 0; i < 50; ++i) list.child(div().id(ElementId("row", i)).h(px(20)));
    return list;
  }
};

// A scrolling div brings its child at the asked index into view by the least movement, as a
// list's jump to an unread row asks of it.
TEST(DivScroll, ScrollToItemShowsThatChildMovingAsLittleAsNeeded) {
  HeadlessApp h;
  ScrollHandle handle;
  HeadlessWindow w = h.open_window<List>({200, 100}, [&](Window&, App& app) {
    return app.new_entity<List>([&](Context<List>&) { return List{handle}; });
  });
  ASSERT_EQ(handle.max_offset().height, 50 * 20 - 100);
  struct Case {
    std::size_t item;
    float from;
    float to;
  };
  const Case cases[] = {
      {30, 0, -520},     // below: its bottom on the bottom edge (30 * 20 - 100 + 20)
      {27, -520, -520},  // in view: nothing moves
      {10, -520, -200},  // above: its top on the top edge
      {49, 0, -900},     // the last row, at the end of the range
      {50, -300, -300},  // no such child: nothing moves
  };
  for (const Case& c : cases) {
    handle.set_offset({0, c.from});
    handle.scroll_to_item(c.item);
    w.draw();
    EXPECT_EQ(handle.offset().y, c.to) << c.item;
    EXPECT_FALSE(handle.state().to_item) << c.item;
  }
  handle.set_offset({0, 0});
  handle.scroll_to_item(30);
  w.draw();
  EXPECT_EQ(w.find("row", 30)->bounds.origin.y, 80);  // drawn where the offset put it
}

}  // namespace
}  // namespace marvek::ui
