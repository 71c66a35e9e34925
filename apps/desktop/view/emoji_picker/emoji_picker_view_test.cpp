#include "view/emoji_picker/emoji_picker_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "composer_input/composer_input.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::emoji_picker {
namespace {

using view::testing::TestDesktop;

// A Desktop with a selected conversation, so that Ctrl+; opens the picker.
class EmojiPickerView : public ::testing::Test {
 protected:
  void SetUp() override {
    t.update([](state::Desktop& d, auto& cx) {
      d.picker_focus = cx.app().focus_handle();
      d.client.servers.push_back(view::testing::server("alpha"));
      d.client.selected_server = "alpha";
      d.client.selected_conversation = 0;
    });
    t.settle();
  }
  void open() {
    ASSERT_TRUE(t.w().key_down("ctrl-;"));
    t.settle();
    ASSERT_TRUE(t.w().find("emoji-picker"));
  }
  // Gives the keyboard focus to the element drawn with this name.
  bool focus(std::string_view name) {
    for (const ui::InspectedElement& e : t.window().inspected()) {
      if (e.id.name() == name && e.focus != 0) return t.window().focus_id(e.focus);
    }
    return false;
  }
  bool is_open() { return t.read().composer_input.emoji_picker.has_value(); }
  std::string query() {
    return t.read().composer_input.emoji_picker->search_input.read(t.h().app()).text();
  }
  bool search_focused() {
    return t.read()
        .composer_input.emoji_picker->search_input.read(t.h().app())
        .focus_handle()
        .is_focused(t.window());
  }
  TestDesktop t;
};

TEST_F(EmojiPickerView, TheShortcutOpensThePanelAndAPressOutsideClosesIt) {
  EXPECT_FALSE(t.w().find("emoji-backdrop"));
  open();
  const auto panel = t.w().find("emoji-picker");
  EXPECT_EQ(panel->label, "Emoji, stickers and GIFs");
  EXPECT_EQ(panel->bounds.size, (ui::Size{350, 400}));
  const auto backdrop = t.w().find("emoji-backdrop");
  EXPECT_EQ(panel->bounds.right(), backdrop->bounds.right() - 24);
  EXPECT_EQ(panel->bounds.bottom(), backdrop->bounds.bottom() - 78);
  EXPECT_TRUE(search_focused());
  // The search box is the field's one frame: the field inside it draws no second box.
  const ui::Bounds field = t.w().find("emoji-search")->bounds;
  for (const ui::Primitive& p : t.w().display_list().primitives) {
    const auto* q = std::get_if<ui::QuadPrim>(&p);
    EXPECT_FALSE(q != nullptr && q->bounds == field && q->border_widths.top > 0);
  }
  EXPECT_TRUE(t.w().find("emoji-tone-current-0"));
  EXPECT_TRUE(t.w().find("emoji-category-Smileys & emotion"));
  EXPECT_TRUE(t.w().find("emoji-grid"));
  EXPECT_EQ(t.w().text("emoji-hint"), "Shift+click adds several");
  EXPECT_EQ(t.w().find("Emoji")->label, "Emoji");

  // Inside the panel a press keeps it open; outside it closes, and the composer has the focus.
  ASSERT_TRUE(t.w().click("emoji-hint"));
  t.settle();
  EXPECT_TRUE(is_open());
  t.w().mouse_down({20, 20});
  t.w().mouse_up({20, 20});
  t.settle();
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(t.read().root_view.layers.emoji_picker);
  EXPECT_FALSE(t.w().find("emoji-backdrop"));
  EXPECT_TRUE(t.composer_focused());

  // Opened again, Ctrl+. closes it from the panel.
  open();
  EXPECT_TRUE(t.w().key_down("ctrl-."));
  t.settle();
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(t.w().find("emoji-picker"));
}

// In a window too low for the whole panel above the composer, the panel keeps its place at the
// bottom and gives up grid height, so that the title bar, its tabs and the focused search field
// stay on screen.
TEST_F(EmojiPickerView, InALowWindowThePanelShrinksToStayInside) {
  t.w().resize({900, 420});
  t.settle();
  open();
  const auto panel = t.w().find("emoji-picker");
  const auto backdrop = t.w().find("emoji-backdrop");
  EXPECT_EQ(panel->bounds.bottom(), backdrop->bounds.bottom() - 78);
  // Below the title bar, whose buttons stay in reach.
  EXPECT_GE(panel->bounds.top(), t.w().find("title-bar")->bounds.bottom());
  EXPECT_GE(t.w().find("Emoji")->bounds.top(), panel->bounds.top());
  EXPECT_GE(t.w().find("emoji-search")->bounds.top(), backdrop->bounds.top());
  EXPECT_LE(t.w().find("emoji-hint")->bounds.bottom(), panel->bounds.bottom());
  EXPECT_TRUE(search_focused());
}
TEST_F(EmojiPickerView, TypingSearchesAndACellGoesIntoTheComposer) {
  open();
  EXPECT_EQ(t.w().find("emoji-cell", 9)->label, "grinning face");  // row 1, column 0
  t.w().type("pizza");
  t.settle();
  EXPECT_EQ(query(), "pizza");
  // The one match, in row 0: a query's results carry no section headings.
  EXPECT_FALSE(t.w().find("emoji-section"));
  ASSERT_TRUE(t.w().find("emoji-cell", 0));
  EXPECT_EQ(t.w().find("emoji-cell", 0)->label, "pizza");
  EXPECT_FALSE(t.w().find("emoji-cell", 1));

  // Shift keeps the picker open; a plain click closes it.
  ui::Modifiers shift;
  shift.shift = true;
  ASSERT_TRUE(t.w().click("emoji-cell", 0, ui::MouseButton::Left, shift));
  t.settle();
  EXPECT_TRUE(is_open());
  ASSERT_TRUE(t.w().click("emoji-cell", 0));
  t.settle();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(t.composer_text(), "\U0001F355\U0001F355");
  EXPECT_TRUE(t.composer_focused());

  // The recently used section leads the next opening.
  open();
  EXPECT_EQ(t.w().text("emoji-section", 0), "Recently used");
  t.w().type("zzzz");
  t.settle();
  EXPECT_EQ(t.w().text("emoji-none"), "No emoji found");
}

TEST_F(EmojiPickerView, TabsAndTheToneChooser) {
  open();
  ASSERT_TRUE(t.w().click("Stickers"));
  t.settle();
  EXPECT_EQ(t.w().text("emoji-coming-soon"), "Stickers are coming soon.");
  EXPECT_FALSE(t.w().find("emoji-grid"));
  t.window().focus(t.read().picker_focus);
  t.w().key_down("a");
  t.settle();
  EXPECT_EQ(query(), "");
  ASSERT_TRUE(t.w().click("GIFs"));
  t.settle();
  EXPECT_EQ(t.w().text("emoji-coming-soon"), "GIFs are coming soon.");
  ASSERT_TRUE(t.w().click("Emoji"));
  t.settle();
  ASSERT_TRUE(t.w().find("emoji-grid"));

  // The tone button opens the chooser in the search row's place.
  ASSERT_TRUE(t.w().click("emoji-tone-current-0"));
  t.settle();
  ASSERT_TRUE(t.w().find("emoji-tones"));
  EXPECT_EQ(t.w().find("emoji-tones")->label, "Skin tone");
  EXPECT_FALSE(t.w().find("emoji-search"));
  for (int tone = 0; tone <= 5; ++tone) {
    EXPECT_EQ(t.w().find("emoji-tone-" + std::to_string(tone))->label, tone_label(tone));
  }
  // Escape closes the chooser first, then the picker.
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_TRUE(is_open());
  EXPECT_FALSE(t.w().find("emoji-tones"));
  ASSERT_TRUE(t.w().click("emoji-tone-current-0"));
  t.settle();
  ASSERT_TRUE(t.w().click("emoji-tone-3"));
  t.settle();
  EXPECT_EQ(t.read().composer_input.skin_tone, 3u);
  EXPECT_FALSE(t.w().find("emoji-tones"));
  EXPECT_TRUE(t.w().find("emoji-tone-current-3"));
  EXPECT_TRUE(search_focused());
  t.w().key_down("escape");
  t.settle();
  EXPECT_FALSE(is_open());
}

// The row of the second group's heading: after the first group's heading and its rows of nine.
std::uint64_t second_heading_row() { return 1 + (emoji::load_dataset()[0].emojis.size() + 8) / 9; }

TEST_F(EmojiPickerView, TabsAndTheToneButtonAnswerEnterAndSpace) {
  open();
  // The shown tab is the checked one for a screen reader.
  const auto checked = [&](std::string_view tab) -> std::optional<bool> {
    const ui::InspectedElement* e = t.inspected_element(tab);
    return e != nullptr ? e->states.checked : std::nullopt;
  };
  EXPECT_EQ(checked("Emoji"), true);
  EXPECT_EQ(checked("GIFs"), false);
  ASSERT_TRUE(focus("GIFs"));
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.w().text("emoji-coming-soon"), "GIFs are coming soon.");
  EXPECT_EQ(checked("Emoji"), false);
  EXPECT_EQ(checked("GIFs"), true);
  ASSERT_TRUE(focus("Emoji"));
  EXPECT_TRUE(t.w().key_down("space"));
  t.settle();
  ASSERT_TRUE(focus("emoji-tone-current-0"));
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_TRUE(t.w().find("emoji-tones"));
  // The keys go to the row's chosen tone, and after a choice to the search field.
  const auto focused = [&]() -> std::string {
    const ui::InspectedElement* e = t.focused_element();
    return e != nullptr ? std::string(e->id.name()) : std::string();
  };
  EXPECT_EQ(focused(), "emoji-tone-0");

  // A tone option and a category button are chosen from the keyboard too.
  ASSERT_TRUE(focus("emoji-tone-3"));
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.read().composer_input.skin_tone, 3u);
  EXPECT_FALSE(t.w().find("emoji-tones"));
  EXPECT_TRUE(search_focused());
  ASSERT_TRUE(focus("emoji-category-People & body"));
  EXPECT_TRUE(t.w().key_down("space"));
  t.settle();
  t.settle();
  const auto heading = t.w().find("emoji-section", second_heading_row());
  ASSERT_TRUE(heading);
  EXPECT_LE(heading->bounds.top(), t.w().find("emoji-grid")->bounds.top() + 4);
}

TEST_F(EmojiPickerView, ACategoryButtonBringsItsSectionToTheTop) {
  open();
  ASSERT_TRUE(t.w().click("emoji-category-People & body"));
  t.settle();
  t.settle();
  const auto grid = t.w().find("emoji-grid");
  ASSERT_TRUE(grid);
  const auto heading = t.w().find("emoji-section", second_heading_row());
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->text, "People & body");
  EXPECT_LE(heading->bounds.top(), grid->bounds.top() + 4);
}

TEST_F(EmojiPickerView, TheSameCategoryButtonScrollsBackAfterTheGridWasScrolledAway) {
  open();
  const auto at_top = [&] {
    const auto grid = t.w().find("emoji-grid");
    const auto heading = t.w().find("emoji-section", second_heading_row());
    return grid && heading && heading->text == "People & body" &&
           heading->bounds.top() <= grid->bounds.top() + 4;
  };
  ASSERT_TRUE(t.w().click("emoji-category-People & body"));
  t.settle();
  t.settle();
  ASSERT_TRUE(at_top());
  const auto grid = t.w().find("emoji-grid");
  t.w().scroll({grid->bounds.left() + 20, grid->bounds.top() + 20}, {0, 60});
  t.settle();
  ASSERT_FALSE(at_top());
  ASSERT_TRUE(t.w().click("emoji-category-People & body"));
  t.settle();
  t.settle();
  EXPECT_TRUE(at_top());
}

TEST_F(EmojiPickerView, AFocusedCellGoesIntoTheComposerOnEnterOrSpaceAndClosesThePicker) {
  open();
  t.w().type("pizza");
  t.settle();
  ASSERT_TRUE(focus("emoji-cell"));
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(t.composer_text(), "\U0001F355");
  EXPECT_TRUE(t.composer_focused());

  open();
  t.w().type("pizza");
  t.settle();
  ASSERT_TRUE(focus("emoji-cell"));
  EXPECT_TRUE(t.w().key_down("shift-space"));  // from the keyboard Shift keeps nothing open
  t.settle();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(t.composer_text(), "\U0001F355\U0001F355");
}

TEST_F(EmojiPickerView, ArrowKeysWalkTheGridAndScrollTheCellIntoView) {
  open();
  const auto focused_cell = [&]() -> std::optional<std::uint64_t> {
    const ui::InspectedElement* e = t.focused_element();
    if (e != nullptr && e->id.name() == "emoji-cell") return e->id.number();
    return std::nullopt;
  };
  ASSERT_TRUE(focus("emoji-cell"));
  ASSERT_EQ(focused_cell(), 9u);  // the first row of emoji, below its heading
  // Row × 9 + column: on along the row, down a row, back over the row's start; above the first
  // row of emoji lies only its heading, so Up there keeps the keys where they are.
  const std::vector<std::pair<std::string, std::uint64_t>> steps{
      {"right", 10}, {"down", 19}, {"left", 18}, {"left", 17}, {"up", 17}};
  for (const auto& [key, cell] : steps) {
    (void)t.w().key_down(key);
    t.settle();
    EXPECT_EQ(focused_cell(), cell) << key;
  }
  // Far below what showed, the cell comes into view with the keys, and Enter picks it.
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(t.w().key_down("down"));
    t.settle();
  }
  const std::optional<std::uint64_t> far = focused_cell();
  ASSERT_TRUE(far);
  EXPECT_GT(*far / 9, 30u);
  const auto grid = t.w().find("emoji-grid");
  const auto cell = t.w().find("emoji-cell", *far);
  ASSERT_TRUE(grid && cell);
  EXPECT_GE(cell->bounds.top(), grid->bounds.top());
  EXPECT_LE(cell->bounds.bottom(), grid->bounds.bottom());
  const std::string label = cell->label;
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(t.composer_text().empty()) << label;
}

// Shift+Tab from the search field went behind the panel, which then stayed open out of
// Escape's reach. Tab and Shift+Tab now go round inside it.
TEST_F(EmojiPickerView, TabAndShiftTabStayInsideThePanel) {
  open();
  ASSERT_TRUE(search_focused());
  const auto inside = [&] {
    const auto panel = t.w().find("emoji-picker");
    const ui::InspectedElement* e = t.focused_element();
    return e != nullptr && panel && panel->bounds.contains(e->bounds.center());
  };
  for (const std::string key : {"shift-tab", "shift-tab", "tab", "tab", "tab"}) {
    EXPECT_TRUE(t.w().key_down(key));
    t.settle();
    EXPECT_FALSE(t.composer_focused()) << key;
    EXPECT_TRUE(inside()) << key;
  }
  // The tabs are stops too: Shift+Tab from the search field goes up to them.
  t.update([&](state::Desktop& d, auto&) {
    d.composer_input.emoji_picker->search_input.read(t.h().app()).focus(t.window());
  });
  t.settle();
  const auto focused_name = [&]() -> std::string {
    const ui::InspectedElement* e = t.focused_element();
    return e != nullptr ? std::string(e->id.name()) : std::string();
  };
  EXPECT_TRUE(t.w().key_down("shift-tab"));
  t.settle();
  EXPECT_EQ(focused_name(), "GIFs");
  (void)t.w().key_down("escape");  // closes, and travels on
  t.settle();
  EXPECT_FALSE(is_open());
}

// Tab went through the grid one cell at a time, hundreds of stops. The grid is one stop now:
// the cell the arrows left the keys on, or the first one drawn.
TEST_F(EmojiPickerView, TheGridIsOneTabStopThatKeepsTheLastCell) {
  open();
  const auto focused = [&]() -> std::string {
    const ui::InspectedElement* e = t.focused_element();
    return e != nullptr ? fmt::format("{}{}", e->id.name(), e->id.number().value_or(0))
                        : std::string();
  };
  // Tab from the search field reaches the grid at its first cell, below the first heading.
  for (int i = 0; i < 30 && !focused().starts_with("emoji-cell"); ++i) {
    EXPECT_TRUE(t.w().key_down("tab"));
    t.settle();
  }
  ASSERT_EQ(focused(), "emoji-cell9");
  for (const std::string key : {"right", "down"}) {
    EXPECT_TRUE(t.w().key_down(key));
    t.settle();
  }
  ASSERT_EQ(focused(), "emoji-cell19");
  // Tab leaves the grid, and Shift+Tab comes back to the same cell.
  EXPECT_TRUE(t.w().key_down("tab"));
  t.settle();
  EXPECT_FALSE(focused().starts_with("emoji-cell")) << focused();
  EXPECT_TRUE(t.w().key_down("shift-tab"));
  t.settle();
  EXPECT_EQ(focused(), "emoji-cell19");

  // Scrolled away by the wheel to a row cut at the grid's top: the stop is the first cell of
  // the first row that shows whole, not one under the category bar.
  EXPECT_TRUE(t.w().key_down("tab"));
  t.settle();
  const auto grid = t.w().find("emoji-grid");
  ASSERT_TRUE(grid);
  for (int i = 0; i < 20; ++i) {
    t.w().scroll({grid->bounds.left() + 20, grid->bounds.top() + 20}, {0, -53});
    t.settle();
  }
  EXPECT_TRUE(t.w().key_down("shift-tab"));
  t.settle();
  const ui::InspectedElement* cell = t.focused_element();
  ASSERT_TRUE(cell != nullptr && cell->id.name() == "emoji-cell") << focused();
  EXPECT_NE(focused(), "emoji-cell19");
  EXPECT_GE(cell->bounds.top(), t.w().find("emoji-grid")->bounds.top() - 0.5f);
}

TEST_F(EmojiPickerView, OpeningTheFinderClosesThePicker) {
  open();
  ASSERT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  EXPECT_TRUE(t.w().find("finder"));
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(t.w().find("emoji-picker"));
}

TEST(EmojiPickerTexts, TonesAndNames) {
  EXPECT_EQ(tone_label(0), "Default skin tone");
  EXPECT_EQ(tone_label(4), "Medium-dark skin tone");
  EXPECT_EQ(tone_label(9), "Dark skin tone");
  EXPECT_EQ(tone_sample(0), "\u270B");
  EXPECT_EQ(tone_sample(3), "\u270B\U0001F3FD");
  const emoji::Emoji r{"x", "slightly smiling face", "", "slight_smile", std::nullopt};
  EXPECT_EQ(emoji_name(r), "slightly smiling face");
}

}  // namespace
}  // namespace marvek::desktop::emoji_picker
