/*
 * Checks the ghosts and the tooltip by laying them out in a headless window and reading back their
 * sizes, and the link focus rules by calling their functions directly. The layout tests share one
 * helper that opens a window of a given size, draws a single element in it and looks that element
 * up by id. The focus tests need no window, since paths, bounds and offsets are passed in as plain
 * values.
 */
#include "view/drag/ghosts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/headless.hpp"
#include "view/drag/link_focus.hpp"

namespace marvek::desktop {
namespace {

// A root view that fills the window with whatever the builder returns, so a test can supply an
// element that depends on the window.
struct Page {
  std::function<ui::AnyElement(ui::Window&)> build;
  ui::AnyElement render(ui::Window& window, ui::Context<Page>&) {
    return ui::div("page").size_full().child(build(window));
  }
};

// Opens a fresh app per call, so no layout carries over between measurements. If the id is not
// found the test is marked failed and a zero size comes back, which lets the remaining checks run.
ui::Size laid_out(ui::Size window, const std::string& id,
                  std::function<ui::AnyElement(ui::Window&)> build) {
  ui::HeadlessApp h;
  ui::HeadlessWindow w = h.open_window<Page>(window, [&](ui::Window&, ui::App& app) {
    return app.new_entity<Page>([&](ui::Context<Page>&) { return Page{build}; });
  });
  const auto found = w.find(id);
  EXPECT_TRUE(found) << id;
  return found ? found->bounds.size : ui::Size{};
}

TEST(TooltipView, ALongTextWrapsWithinNinetyPercentOrAt420) {
  // The run of 1000 letters has no space to wrap at, so it also needs breaking inside the word.
  const auto text = std::make_shared<const std::string>(std::string(1000, 'x') + " end");
  auto build = [text](ui::Window& w) {
    return dialogs::tooltip_element(dialogs::Tooltip{text}, w.viewport_size());
  };
  const ui::Size narrow = laid_out({300, 600}, "tooltip", build);
  // 90 % of 300 is 270, which is under the cap of 420.
  EXPECT_LE(narrow.width, 270.0f);
  EXPECT_GT(narrow.height, 40.0f);   // wrapped onto several lines
  EXPECT_LE(narrow.height, 300.0f);  // at most half the window
  const ui::Size wide = laid_out({2000, 600}, "tooltip", build);
  // 90 % of 2000 would be 1800, so here the cap decides.
  EXPECT_LE(wide.width, 420.0f);
  EXPECT_GT(wide.width, 300.0f);
  // A word wider than the tooltip (a channel name without spaces) breaks: it was cut off.
  const auto word = std::make_shared<const std::string>(
      "Level4 / \xC3\x9C"
      "berL\xC3\xA4ngeNameOhneLeerzeichenDasIstSehrLangUndH\xC3\xB6rtNichtAufUndGehtWeiter");
  // Measures the inner text, not the panel, so padding and border don't add to the height.
  const ui::Size broken = laid_out({1280, 820}, "tooltip-full-text", [word](ui::Window& w) {
    return dialogs::tooltip_element(dialogs::Tooltip{word}, w.viewport_size());
  });
  EXPECT_GT(broken.height, 50.0f);  // three lines: the path, and the name on two
}

TEST(DragGhosts, TheUserGhostIsAsWideAsItsRowAndShowsTheAvatar) {
  // 212 differs from the struct's default of 240, which shows that the width passed in is the one
  // used.
  const ui::Size bar = laid_out({600, 200}, "user-ghost", [](ui::Window&) {
    return moves::ghost_element(moves::Ghost{"ann", nullptr, 212});
  });
  EXPECT_FLOAT_EQ(bar.width, 212);
  EXPECT_FLOAT_EQ(bar.height, 30);
  const ui::Size tile = laid_out({200, 200}, "rail-ghost", [](ui::Window&) {
    return rail::ghost_element(rail::Ghost{"Tavern Hall", ui::rgb(1, 2, 3), nullptr, 1});
  });
  EXPECT_FLOAT_EQ(tile.width, 48);
  EXPECT_FLOAT_EQ(tile.height, 48);
}

TEST(LinkFocus, OnlyTheArrivalOfTheFocusRecordsTheLink) {
  document_links::FocusedLink state;
  const document_links::LinkIdentity first{7, 0, 1};
  const document_links::LinkIdentity second{7, 2, 4};
  // Paths run from the outermost id inwards: 1 is a shared ancestor, 10 and 11 are the two links.
  const std::vector<ui::FocusId> none = {1};
  const std::vector<ui::FocusId> on_first = {1, 10};
  const std::vector<ui::FocusId> on_second = {1, 11};
  EXPECT_TRUE(document_links::link_focus_in(state, first, 10, none, on_first));
  EXPECT_EQ(state.focused, first);
  // The focus stays on the first link: nothing new.
  EXPECT_FALSE(document_links::link_focus_in(state, first, 10, on_first, on_first));
  // The new path ends in 10, so the link with id 11 has not received the focus and the state stays
  // on the first link.
  EXPECT_FALSE(document_links::link_focus_in(state, second, 11, none, on_first));
  EXPECT_TRUE(document_links::link_focus_in(state, second, 11, on_first, on_second));
  EXPECT_EQ(state.focused, second);
}

TEST(LinkFocus, TheFocusedLinkScrollsIntoViewWhileItsTargetResolves) {
  const ui::Bounds viewport{{0, 100}, {400, 300}};
  struct Case {
    const char* name;
    ui::Bounds link;
    bool resolves;
    bool in_dialog;
    float offset;  // after, from -200
  };
  // The viewport spans y 100 to 400. "above" starts 40 too high, so -200 becomes -160; "below"
  // ends at 420, 20 too low, giving -220; the tall link ends at 650, 250 too low, giving -450.
  const std::vector<Case> cases = {
      {"above", {{0, 60}, {50, 20}}, true, false, -160},
      {"below", {{0, 380}, {50, 40}}, true, false, -220},
      {"taller than the view, top inside", {{0, 150}, {50, 500}}, true, false, -450},
      {"inside", {{0, 150}, {50, 20}}, true, false, -200},
      {"target gone", {{0, 60}, {50, 20}}, false, false, -200},
      {"in the user dialog", {{0, 60}, {50, 20}}, true, true, -200},
  };
  for (const Case& c : cases) {
    ui::ScrollHandle list;
    list.set_offset({0, -200});
    document_links::keep_link_visible(list, viewport, c.link, c.resolves, c.in_dialog);
    EXPECT_FLOAT_EQ(list.offset().y, c.offset) << c.name;
  }
}

}  // namespace
}  // namespace marvek::desktop
