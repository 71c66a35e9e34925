/*
 * Checks the reveal arithmetic on a bare scroll handle and the lifetime of focus handles over two
 * drawn frames, both with a headless window. Region registers its two elements each time it
 * renders and keeps copies of their handles, which the second test compares by id.
 */
#include "layout/reveal.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::layout {
namespace {

struct Region {
  int frames = 0;
  ui::FocusHandle seen;
  ui::FocusHandle menu;
  ui::AnyElement render(ui::Window& window, ui::Context<Region>&) {
    ++frames;
    seen = register_focusable(window, "panel").focus;
    menu = register_focus_region(window, "menu-region").focus;
    return ui::div("root").size_full();
  }
};

struct Fixture {
  Fixture() {
    w.emplace(h.open_window<Region>({300, 300}, [&](ui::Window&, ui::App& app) {
      view = app.new_entity<Region>([](ui::Context<Region>&) { return Region{}; });
      return view;
    }));
  }
  // The app is declared first, so it is destroyed last, after the window and the entity that live
  // in it.
  ui::HeadlessApp h;
  ui::Entity<Region> view;
  std::optional<ui::HeadlessWindow> w;
};

TEST(Reveal, TheLeastMovementWithinTheContent) {
  Fixture f;
  ui::Window& window = f.w->window();
  ui::ScrollHandle handle;
  handle.state().max_offset = {0, 300};
  handle.set_offset({0, -100});
  const ui::Bounds region{{0, 50}, {200, 200}};  // y 50..250
  struct Case {
    ui::Bounds rect;
    bool moved;
    float offset;
  };
  // Offsets grow more negative as the content scrolls down. The rectangle at y 240..280 ends 30
  // below the region, so -100 becomes -130; the one at 20 starts 30 above it, giving -70; the one
  // at 700..740 would need -590 and stops at -300.
  const Case cases[] = {
      {{{0, 60}, {10, 100}}, false, -100},  // wholly in view
      {{{0, 240}, {10, 40}}, true, -130},   // below: its bottom edge shows
      {{{0, 20}, {10, 40}}, true, -70},     // above: its top edge shows
      {{{0, 700}, {10, 40}}, true, -300},   // never past the end
  };
  for (const Case& c : cases) {
    handle.set_offset({0, -100});
    window.set_focus_reveal(c.rect);
    EXPECT_EQ(apply_reveal_request(window, region, handle), c.moved) << c.rect.origin.y;
    EXPECT_EQ(handle.offset().y, c.offset) << c.rect.origin.y;
    // The request is used up.
    EXPECT_FALSE(apply_reveal_request(window, region, handle));
  }
}

TEST(FocusState, MadeOnTheFirstFrameAndKeptWhileTheElementAppears) {
  Fixture f;
  const auto handles = [&] {
    return f.view.update(f.h.app(),
                         [](Region& r, ui::Context<Region>&) { return std::pair(r.seen, r.menu); });
  };
  const auto first = handles();
  // notify asks for a new render, so that the draw runs Region::render a second time.
  f.view.update(f.h.app(), [](Region&, ui::Context<Region>& cx) { cx.notify(); });
  f.w->draw();
  const auto second = handles();
  EXPECT_EQ(first.first.id(), second.first.id());
  EXPECT_EQ(first.second.id(), second.second.id());
  EXPECT_NE(first.first.id(), first.second.id());
  EXPECT_TRUE(first.first.is_tab_stop());
  EXPECT_FALSE(first.second.is_tab_stop());
}

}  // namespace
}  // namespace marvek::desktop::layout
