/*
 * Opens a headless window with a clickable page under a Root, then checks paint order through the
 * display list and pointer routing through click counters. Edits that must show on screen go
 * through the fixture's change(), which redraws before the test looks again.
 */
#include "ui/kit/root/root_view.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui::kit {
namespace {

struct Page {
  int clicks = 0;
  AnyElement render(Window&, Context<Page>& cx) {
    return div("page").size_full().child(
        div("page-button").size(px(100)).on_click(cx.listener([](Page& p, const ClickEvent&) {
          ++p.clicks;
        })));
  }
};

struct Fixture {
  Fixture() {
    // The page is created first because the root wraps it. Both handles are kept so that tests can
    // read and update the entities later.
    w.emplace(h.open_window<Root>({400, 300}, [&](Window&, App& app) {
      page = app.new_entity<Page>([](Context<Page>&) { return Page{}; });
      root = app.new_entity<Root>([&](Context<Root>&) { return Root(AnyView(page)); });
      return root;
    }));
  }
  template <class F>
  void change(F f) {
    root.update(h.app(), [&](Root& r, Context<Root>& cx) { f(r, cx); });
    w->draw();
  }
  // The colours of the quads painted, in paint order.
  std::vector<Hsla> quads() {
    std::vector<Hsla> out;
    for (const Primitive& p : w->display_list().primitives) {
      if (auto* q = std::get_if<QuadPrim>(&p)) out.push_back(q->background);
    }
    return out;
  }
  // Declared first and so destroyed last: the window and the entities go before the app they were
  // made from.
  HeadlessApp h;
  Entity<Page> page;
  Entity<Root> root;
  std::optional<HeadlessWindow> w;
};

// The counter is held by pointer, so it must outlive the last click on the box. Null means clicks
// are not counted.
OverlayBuilder box(Hsla color, int* clicks = nullptr) {
  return [color, clicks](Window&, App&) -> AnyElement {
    return div("box").size(px(40)).bg(color).on_click([clicks](const ClickEvent&, Window&, App&) {
      if (clicks != nullptr) ++*clicks;
    });
  };
}

TEST(RootView, LayersDrawInTheirOrderWhateverTheOrderShown) {
  Fixture f;
  const Hsla red = rgb(255, 0, 0), green = rgb(0, 255, 0), blue = rgb(0, 0, 255);
  f.change([&](Root& r, Context<Root>& cx) {
    // Shown in the reverse of the layer order, so the expected colours can only come from the
    // layers.
    r.show(Layer::Tooltip, "tip", box(blue), cx, Point{10, 10});
    r.show(Layer::Menu, "menu", box(green), cx, Point{10, 10});
    r.show(Layer::Dialog, "dialog", box(red), cx);
  });
  std::vector<Hsla> order = f.quads();
  ASSERT_EQ(order.size(), 4u);  // the backdrop, then red, green, blue
  EXPECT_EQ(order[0], dialog_backdrop());
  EXPECT_EQ(order[1], red);
  EXPECT_EQ(order[2], green);
  EXPECT_EQ(order[3], blue);
  EXPECT_EQ(f.w->find("overlay:dialog")->role, Role::Dialog);
  // Showing a key again replaces it; within a layer the later one is above.
  f.change([&](Root& r, Context<Root>& cx) {
    // The counter stands at 3 here, so "menu-2" gets 3 and the replaced "menu" gets 4, which moves
    // it behind "menu-2" in the list.
    r.show(Layer::Menu, "menu-2", box(blue), cx, Point{50, 50});
    r.show(Layer::Menu, "menu", box(red), cx, Point{10, 10});
  });
  EXPECT_EQ(f.root.read(f.h.app()).keys(Layer::Menu), (std::vector<std::string>{"menu-2", "menu"}));
  EXPECT_TRUE(
      f.root.update(f.h.app(), [](Root& r, Context<Root>& cx) { return r.hide("menu-2", cx); }));
  f.change([](Root& r, Context<Root>& cx) { r.hide_layer(Layer::Tooltip, cx); });
  EXPECT_TRUE(f.root.read(f.h.app()).keys(Layer::Tooltip).empty());
}

TEST(RootView, ADialogKeepsThePointerFromTheViewBeneath) {
  Fixture f;
  // The page's button covers 0 to 100 px both ways, so this press lands on it.
  f.w->mouse_down({50, 50});
  f.w->mouse_up({50, 50});
  EXPECT_EQ(f.page.read(f.h.app()).clicks, 1);
  int dialog_clicks = 0;
  f.change([&](Root& r, Context<Root>& cx) {
    r.show(Layer::Dialog, "dialog", box(rgb(255, 0, 0), &dialog_clicks), cx);
  });
  EXPECT_TRUE(f.root.read(f.h.app()).has_dialog());
  // The 40 px box is centred in 400 by 300, at 180 to 220 across and 130 to 170 down. This press
  // therefore meets only the backdrop, and the page's count stays at 1.
  f.w->mouse_down({50, 50});
  f.w->mouse_up({50, 50});
  EXPECT_EQ(f.page.read(f.h.app()).clicks, 1);
  EXPECT_TRUE(f.w->click("box"));
  EXPECT_EQ(dialog_clicks, 1);
  // A menu takes the pointer only where it is.
  f.change([&](Root& r, Context<Root>& cx) {
    r.hide("dialog", cx);
    r.show(Layer::Menu, "menu", box(rgb(0, 255, 0)), cx, Point{200, 200});
  });
  // The menu covers 200 to 240 px both ways, so the press at 50 reaches the page again.
  f.w->mouse_down({50, 50});
  f.w->mouse_up({50, 50});
  EXPECT_EQ(f.page.read(f.h.app()).clicks, 2);
}

}  // namespace
}  // namespace marvek::ui::kit
