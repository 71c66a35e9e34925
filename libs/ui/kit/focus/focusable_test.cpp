/*
 * Drives a headless window of focusable rows and checks them through the log that each row's
 * action writes and the ring's shadow in the display list. Focus moved directly on the window
 * needs a draw before the ring can be checked; a change to the rows needs cx.notify() as well.
 */
#include "ui/kit/focus/focusable.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui::kit {
namespace {

// Each row logs its index and the event's source, such as "1:key"; `shown` lets a test drop rows
// and bring them back.
struct Rows {
  int shown = 3;
  std::vector<std::string> log;
  AnyElement render(Window& window, Context<Rows>& cx) {
    Div col = div("rows").flex().flex_col();
    for (int i = 0; i < shown; ++i) {
      col = std::move(col).child(
          focusable(window, ElementId("row", static_cast<std::uint64_t>(i)),
                    cx.listener([i](Rows& r, const ActivateEvent& e, Context<Rows>&) {
                      r.log.push_back(std::to_string(i) + (e.source == ActivateEvent::Source::Key
                                                               ? ":key"
                                                               : ":pointer"));
                    }))
              .h(px(30))
              .child(text_fmt("Row {}", i)));
    }
    return div("root").size_full().child(std::move(col));
  }
};

struct Fixture {
  Fixture() {
    w.emplace(h.open_window<Rows>({300, 300}, [&](Window&, App& app) {
      view = app.new_entity<Rows>([](Context<Rows>&) { return Rows{}; });
      return view;
    }));
  }
  std::vector<std::string> take_log() {
    // Empties the log, so each check sees only the entries since the last one.
    return view.update(h.app(), [](Rows& r, Context<Rows>&) { return std::exchange(r.log, {}); });
  }
  bool ring_drawn() {
    for (const Primitive& p : w->display_list().primitives) {
      // Matches on colour alone: it tells that some ring was drawn, not around which row.
      if (auto* s = std::get_if<ShadowPrim>(&p);
          s != nullptr && s->color == focus_ring_shadow().color)
        return true;
    }
    return false;
  }
  // Members are destroyed in reverse: the window first, then the entity, and the app they came
  // from last.
  HeadlessApp h;
  Entity<Rows> view;
  std::optional<HeadlessWindow> w;
};

TEST(Focusable, AClickEnterAndSpaceRunTheSameAction) {
  Fixture f;
  EXPECT_TRUE(f.w->click("row", 1));
  EXPECT_TRUE(f.w->key_down("enter"));
  EXPECT_TRUE(f.w->key_down("space"));
  // Enter with Shift is no activation, so the log below has no entry for it.
  EXPECT_FALSE(f.w->key_down("shift-enter"));
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"1:pointer", "1:key", "1:key"}));
}

TEST(Focusable, TabMovesTheFocusRingAndTheStateLastsWhileTheElementShows) {
  Fixture f;
  EXPECT_FALSE(f.ring_drawn());
  f.w->window().focus_next();
  f.w->draw();
  EXPECT_TRUE(f.ring_drawn());
  const std::optional<FocusId> first = f.w->window().focused();
  ASSERT_TRUE(first);
  f.w->window().focus_next();
  f.w->draw();
  EXPECT_NE(f.w->window().focused(), first);
  EXPECT_TRUE(f.w->key_down("enter"));
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"1:key"}));
  // Redrawn, row 1 keeps its focus handle: still focused.
  f.w->window().refresh();
  f.w->draw();
  EXPECT_TRUE(f.w->key_down("space"));
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"1:key"}));
  // Gone for a frame, a row comes back with a fresh focus state.
  f.view.update(f.h.app(), [](Rows& r, Context<Rows>& cx) {
    // Row 1 holds the focus and goes; the handle it gets on return is not the focused one.
    r.shown = 1;
    cx.notify();
  });
  f.w->draw();
  f.view.update(f.h.app(), [](Rows& r, Context<Rows>& cx) {
    r.shown = 3;
    cx.notify();
  });
  f.w->draw();
  EXPECT_FALSE(f.ring_drawn());
  f.w->window().blur();
  f.w->draw();
  EXPECT_FALSE(f.ring_drawn());
}

}  // namespace
}  // namespace marvek::ui::kit
