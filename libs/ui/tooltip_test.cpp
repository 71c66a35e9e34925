// Tooltips on the executor's clock, driven headless.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

using namespace std::chrono_literals;

struct Toolbar {
  AnyElement render(Window&, Context<Toolbar>&) {
    return div()
        .id("toolbar")
        .size_full()
        .child(div().id("mute").w(px(40)).h(px(40)).tooltip(
            [](Window&, App&) { return AnyElement(text("Mute\nctrl-m")); }))
        .child(div().id("corner").absolute().right(px(0)).bottom(px(0)).w(px(20)).h(px(20)).tooltip(
            [](Window&, App&) {
              return AnyElement(text("A rather long explanation of this corner"));
            }));
  }
};

HeadlessWindow open(HeadlessApp& h) {
  return h.open_window<Toolbar>({300, 200}, [](Window&, App& app) {
    return app.new_entity<Toolbar>([](Context<Toolbar>&) { return Toolbar{}; });
  });
}

TEST(Tooltip, ShowsAfterTheDelayAndGoesOnAPress) {
  HeadlessApp h;
  HeadlessWindow w = open(h);
  ASSERT_TRUE(w.hover("mute"));
  h.advance_clock(kTooltipDelay - 1ms);
  EXPECT_FALSE(w.find("tooltip").has_value());
  h.advance_clock(1ms);
  auto tip = w.find("tooltip");
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->role, Role::Tooltip);
  EXPECT_EQ(tip->text, "Mute\nctrl-m");
  EXPECT_GT(tip->bounds.size.height, w.window().line_height() * 1.5f);  // two lines
  EXPECT_GT(tip->bounds.top(), 20.0f);                                  // below the pointer
  // As wide as its longer line, not its widest allowed size.
  EXPECT_LT(tip->bounds.size.width, kTooltipMaxWidth / 2);

  w.mouse_down({20, 20});
  EXPECT_FALSE(w.find("tooltip").has_value());
  // It stays away while the pointer stays, however long.
  w.mouse_up({20, 20});
  h.advance_clock(2 * kTooltipDelay);
  EXPECT_FALSE(w.find("tooltip").has_value());
}

TEST(Tooltip, LeavingBeforeTheDelayCancelsAndOneShowsAtATime) {
  HeadlessApp h;
  HeadlessWindow w = open(h);
  w.hover("mute");
  h.advance_clock(kTooltipDelay / 2);
  w.mouse_move({150, 100});  // over nothing
  h.advance_clock(kTooltipDelay);
  EXPECT_FALSE(w.find("tooltip").has_value());

  w.hover("mute");
  h.advance_clock(kTooltipDelay);
  ASSERT_TRUE(w.find("tooltip").has_value());
  w.hover("corner");  // the first goes at once, the second waits for its delay
  EXPECT_FALSE(w.find("tooltip").has_value());
  h.advance_clock(kTooltipDelay);
  EXPECT_EQ(w.find_all("tooltip").size(), 1u);
  // At the window's corner it is moved inside the window.
  const auto tip = w.find("tooltip");
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->text, "A rather long explanation of this corner");
  EXPECT_LE(tip->bounds.right(), 300.0f);
  EXPECT_LE(tip->bounds.bottom(), 200.0f);
  EXPECT_GE(tip->bounds.left(), 0.0f);

  EXPECT_FALSE(w.key_down("a"));
  EXPECT_FALSE(w.find("tooltip").has_value());
}

// Content that moves under a pointer that stays: a list scrolled by a new message.
struct Shifted {
  float shift = 0;
  std::vector<std::string>* moved_over = nullptr;
  AnyElement render(Window&, Context<Shifted>&) {
    auto row = [this](std::string_view id) {
      return div()
          .id(ElementId::named(id))
          .w(px(100))
          .h(px(40))
          .flex_shrink_0()
          .tooltip([id](Window&, App&) { return AnyElement(text(std::string(id))); })
          .on_mouse_move([this, id](const MouseMoveEvent&, Window&, App&) {
            // As a link learns that it is hovered: from the pointer moves over it.
            moved_over->emplace_back(id);
          });
    };
    return div()
        .id("list")
        .size_full()
        .flex()
        .flex_col()
        .child(div().id("list-top").h(px(40 + shift)).flex_shrink_0())
        .child(row("first"))
        .child(row("second"));
  }
};

TEST(Tooltip, ContentMovingUnderAStillPointerHandsTheHoverToWhatIsNowThere) {
  HeadlessApp h;
  std::vector<std::string> moved_over;
  Entity<Shifted> list;
  HeadlessWindow w = h.open_window<Shifted>({300, 200}, [&](Window&, App& app) {
    list = app.new_entity<Shifted>([&](Context<Shifted>&) { return Shifted{0, &moved_over}; });
    return list;
  });
  w.mouse_move({20, 60});
  h.advance_clock(kTooltipDelay);
  ASSERT_TRUE(w.find("tooltip").has_value());
  EXPECT_EQ(w.find("tooltip")->text, "first");
  ASSERT_FALSE(moved_over.empty());
  EXPECT_EQ(moved_over.back(), "first");

  // The list moves up by one row; the pointer has not moved.
  (void)list.update(h.app(), [](Shifted& s, Context<Shifted>& cx) {
    s.shift = -40;
    cx.notify();
  });
  w.draw();
  h.run_until_parked();
  EXPECT_EQ(moved_over.back(), "second");
  h.advance_clock(kTooltipDelay);
  ASSERT_TRUE(w.find("tooltip").has_value());
  EXPECT_EQ(w.find("tooltip")->text, "second");

  // A frame in which nothing moves under the pointer sends no further move.
  const std::size_t moves = moved_over.size();
  (void)list.update(h.app(), [](Shifted&, Context<Shifted>& cx) { cx.notify(); });
  w.draw();
  h.run_until_parked();
  EXPECT_EQ(moved_over.size(), moves);
}

}  // namespace
}  // namespace marvek::ui
