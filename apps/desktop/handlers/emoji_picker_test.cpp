/*
 * Drives the picker's handlers against a real composer and window, and the grid movement against a
 * hand-made list of rows. The fixture opens a picker before each of its tests, so a test that
 * closes it must reopen it before using it again. Handlers are called directly inside an update of
 * the Desktop; the tests then let pending work settle and check focus, composer text and the
 * recently used list.
 */
#include "handlers/emoji_picker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "composer_input/composer_fixture.hpp"
#include "emoji/shortcodes.hpp"

namespace marvek::desktop::handlers {
namespace {

// Starts each test with an open picker and wraps the handler calls in `run`, which supplies the
// Desktop and the context they need.
class EmojiPickerHandlers : public testing::ComposerFixture {
 protected:
  void SetUp() override {
    ComposerFixture::SetUp();
    // The panel's focus handle is in place before the picker opens, because the tone chooser test
    // compares the window's focus with its id.
    desktop().picker_focus = h_.app().focus_handle();
    open();
  }
  void open() {
    run([&](state::Desktop& d, auto& cx) { emoji::open_picker(d, host().window(), cx); });
    h_.run_until_parked();
  }
  // Calls the handler itself instead of sending the key through the window, so the returned
  // outcome is the handler's own. `typed` stays empty for a key that produces no text.
  KeyOutcome press(std::string name, std::string typed = {}, ui::Modifiers mods = {}) {
    ui::KeyDownEvent event;
    event.keystroke.key = std::move(name);
    event.keystroke.key_char = std::move(typed);
    event.keystroke.modifiers = mods;
    KeyOutcome out;
    run([&](state::Desktop& d, auto& cx) {
      out = emoji_picker_key(d, event, host().window(), cx);
    });
    h_.run_until_parked();
    return out;
  }
  // Null means closed, so this doubles as the test for an open picker. The pointer must be fetched
  // again after anything that may close or reopen it.
  composer_input::EmojiPicker* picker() {
    auto& p = input().emoji_picker;
    return p ? &*p : nullptr;
  }
  // Dereferences the picker without a check, so it may be called only while one is open.
  std::string query() { return picker()->search_input.read(h_.app()).text(); }
  static ui::Modifiers ctrl(bool alt = false) {
    ui::Modifiers m;
    m.control = true;
    m.alt = alt;
    return m;
  }
};

// Each Escape undoes one layer, and focus follows: from the panel to the search field, then to the
// composer. The outcomes differ as well, because only the first press is kept from the window.
TEST_F(EmojiPickerHandlers, EscapeClosesTheToneChooserFirstThenThePicker) {
  run([&](state::Desktop& d, auto& cx) { open_tone_chooser(d, host().window(), cx); });
  EXPECT_EQ(host().window().focused(), desktop().picker_focus.id());
  EXPECT_EQ(press("escape"), (KeyOutcome{true, true}));
  ASSERT_TRUE(picker());
  EXPECT_FALSE(picker()->tone_chooser_open);
  EXPECT_EQ(host().window().focused(), picker()->search_input.read(h_.app()).focus_handle().id());
  // The second Escape closes the picker and goes on to the window.
  EXPECT_EQ(press("escape"), (KeyOutcome{}));
  EXPECT_FALSE(picker());
  EXPECT_TRUE(composer_focused());
}

TEST_F(EmojiPickerHandlers, ControlChordsThatClose) {
  struct Case {
    std::string key;
    ui::Modifiers mods;
    bool closes;
  } cases[] = {
      {".", ctrl(), true}, {";", ctrl(), true}, {".", ctrl(true), false}, {"a", ctrl(), false}};
  for (const Case& c : cases) {
    // A closing case leaves no picker for the next one, so it is reopened on demand.
    if (!picker()) open();
    press(c.key, c.key, c.mods);
    EXPECT_EQ(picker() == nullptr, c.closes) << c.key << " alt " << c.mods.alt;
    // The chords that leave the picker open must not have typed their character into the search
    // either.
    if (picker()) {
      EXPECT_EQ(query(), "");
    }
  }
}

TEST_F(EmojiPickerHandlers, TypedTextGoesToTheSearchOnTheEmojiTabOnly) {
  // The list starts scrolled away from the top so that the jump back to row 0 on a new query can
  // be seen.
  picker()->scroll->row = 9;
  EXPECT_EQ(press("a", "a"), (KeyOutcome{true, true}));
  EXPECT_EQ(query(), "a");
  EXPECT_EQ(picker()->scroll->row, 0u);
  // The expected count comes from the same search with the same recent emoji, so the test does not
  // depend on the size of the dataset. The comparison with the empty query shows that the list was
  // really narrowed.
  EXPECT_EQ(picker()->rows.size(), emoji::search("a", input().recent_emoji).size());
  EXPECT_LT(picker()->rows.size(), emoji::search("", input().recent_emoji).size());
  // Enter, a key that types nothing, and any typing on "Stickers" or with the chooser open
  // change nothing.
  EXPECT_EQ(press("enter", "\n"), (KeyOutcome{}));
  EXPECT_EQ(press("left"), (KeyOutcome{}));
  choose_emoji_tab(desktop(), 1);
  EXPECT_EQ(press("b", "b"), (KeyOutcome{}));
  choose_emoji_tab(desktop(), kEmojiTab);
  picker()->tone_chooser_open = true;
  EXPECT_EQ(press("c", "c"), (KeyOutcome{}));
  EXPECT_EQ(query(), "a");
  // Switching tabs closes the chooser.
  choose_emoji_tab(desktop(), 2);
  EXPECT_FALSE(picker()->tone_chooser_open);
}

// The stored tone counts from 1 while the variants are indexed from 0: choosing 7 stores 5, and
// tone 5 inserts `tones[4]`.
TEST_F(EmojiPickerHandlers, ToneChoicesAreCappedAndApplied) {
  const emoji::Emoji& wave = *shortcodes::lookup_shortcode("wave");
  ASSERT_TRUE(wave.tones);
  run([&](state::Desktop& d, auto& cx) {
    open_tone_chooser(d, host().window(), cx);
    choose_skin_tone(d, 7, host().window(), cx);
  });
  EXPECT_EQ(input().skin_tone, 5u);
  EXPECT_FALSE(picker()->tone_chooser_open);
  // A toned variant left empty is inserted untoned.
  static emoji::Emoji blank = wave;  // the recently used list keeps it
  (*blank.tones)[4] = {};
  ui::KeyDownEvent enter;
  enter.keystroke.key = "enter";
  // The Shift+click has to come first, since it keeps the picker open while the Enter on the
  // second cell closes it. The composer then holds the toned wave followed by the plain one.
  run([&](state::Desktop& d, auto& cx) {
    ui::ClickEvent shift_click;
    shift_click.down.modifiers.shift = true;
    emoji_cell_click(d, wave, shift_click, host().window(), cx);
    EXPECT_TRUE(emoji_cell_key(d, blank, enter, host().window(), cx));
  });
  h_.run_until_parked();
  EXPECT_EQ(composer_text(), std::string((*wave.tones)[4]) + std::string(wave.emoji));
}

// The same emoji is inserted twice, once by pointer and once by key, so the text doubles while the
// recent list still holds a single entry.
TEST_F(EmojiPickerHandlers, ShiftClickKeepsThePickerOpenKeyActivationCloses) {
  const emoji::Emoji& pizza = *shortcodes::lookup_shortcode("pizza");
  const std::string text(pizza.emoji);
  ui::ClickEvent shift_click;
  shift_click.down.modifiers.shift = true;
  run([&](state::Desktop& d, auto& cx) {
    emoji_cell_click(d, pizza, shift_click, host().window(), cx);
  });
  h_.run_until_parked();
  ASSERT_TRUE(picker());
  EXPECT_EQ(host().window().focused(), picker()->search_input.read(h_.app()).focus_handle().id());
  ui::KeyDownEvent key;
  key.keystroke.key = "a";
  // A letter on a focused cell is declined and inserts nothing; Space then activates the cell and
  // closes the picker.
  run([&](state::Desktop& d, auto& cx) {
    EXPECT_FALSE(emoji_cell_key(d, pizza, key, host().window(), cx));
    key.keystroke.key = "space";
    EXPECT_TRUE(emoji_cell_key(d, pizza, key, host().window(), cx));
  });
  h_.run_until_parked();
  EXPECT_FALSE(picker());
  EXPECT_TRUE(composer_focused());
  EXPECT_EQ(composer_text(), text + text);
  EXPECT_EQ(input().recent_emoji, std::vector<const emoji::Emoji*>{&pizza});
}

// After 25 distinct insertions the list runs from 24 down to 7, which is 18 entries. Inserting 20
// again moves it to the front without pushing anything out, giving 20, 24, 23 and so on, still
// with 7 at the back.
TEST_F(EmojiPickerHandlers, TwentyFiveInsertionsKeepTheLastEighteen) {
  std::vector<const emoji::Emoji*> all;
  for (const auto& e : emoji::load_dataset()[0].emojis) all.push_back(&e);
  ASSERT_GE(all.size(), 25u);
  ui::ClickEvent shift_click;
  shift_click.down.modifiers.shift = true;
  run([&](state::Desktop& d, auto& cx) {
    for (std::size_t i = 0; i < 25; ++i)
      emoji_cell_click(d, *all[i], shift_click, host().window(), cx);
    emoji_cell_click(d, *all[20], shift_click, host().window(), cx);  // a repeat moves to the front
  });
  const auto& recent = input().recent_emoji;
  ASSERT_EQ(recent.size(), 18u);
  EXPECT_EQ(recent[0], all[20]);
  EXPECT_EQ(recent[1], all[24]);
  // Counting the repeated entry tells a move from an added duplicate, which would also have put 20
  // at the front.
  EXPECT_EQ(std::ranges::count(recent, all[20]), 1);
  EXPECT_EQ(recent.back(), all[7]);
}

TEST_F(EmojiPickerHandlers, ShortcodeRowsAndTheBackdrop) {
  // The fixture left the focus in the picker, so the composer is clicked before typing; the
  // completion must come from text typed there.
  ASSERT_TRUE(host().click("composer"));
  type(":pi");
  ASSERT_TRUE(input().shortcode_completion);
  const std::size_t count = input().shortcode_completion->suggestions.size();
  const auto first = input().shortcode_completion->suggestions[0].emoji;
  run([&](state::Desktop& d, auto& cx) {
    // The suggestion count is the first index out of range, the tightest check of the bound. The
    // completion must survive it for the second call to have something to apply.
    shortcode_row_click(d, count, host().window(), cx);  // past the suggestions: ignored
    EXPECT_TRUE(d.composer_input.shortcode_completion);
    shortcode_row_click(d, 0, host().window(), cx);
  });
  h_.run_until_parked();
  EXPECT_EQ(composer_text(), first->emoji);
  EXPECT_EQ(input().recent_emoji.front(), first);

  ui::MouseDownEvent right;
  right.button = ui::MouseButton::Right;
  run([&](state::Desktop& d, auto& cx) {
    emoji_backdrop_mouse_down(d, right, host().window(), cx);
    EXPECT_TRUE(d.composer_input.emoji_picker);
    // A default event stands for a left press here, in contrast to the right press that left the
    // picker open.
    emoji_backdrop_mouse_down(d, ui::MouseDownEvent{}, host().window(), cx);
  });
  EXPECT_FALSE(picker());
  EXPECT_TRUE(composer_focused());
}

TEST_F(EmojiPickerHandlers, RowRangesAreClamped) {
  const std::size_t count = picker()->rows.size();
  // The first range overlaps the list by one row, the second lies wholly past it, and the third is
  // empty within it. A closed picker then gives no rows whatever the range.
  EXPECT_EQ(picker_rows_in(desktop(), count - 1, count + 5).size(), 1u);
  EXPECT_TRUE(picker_rows_in(desktop(), count + 1, count + 3).empty());
  EXPECT_TRUE(picker_rows_in(desktop(), 2, 2).empty());
  input().emoji_picker.reset();
  EXPECT_TRUE(picker_rows_in(desktop(), 0, 4).empty());
}

// A heading, a full row, a short row, another heading and a full row.
TEST(EmojiGridStep, ArrowsGoAlongRowsAndOverHeadingsToTheNearestRow) {
  // Every cell points at the same blank emoji, because the step looks only at how many emoji a row
  // has.
  const emoji::Emoji one{};
  const std::vector<const emoji::Emoji*> full(9, &one);
  const std::vector<const emoji::Emoji*> short_row(3, &one);
  const std::vector<emoji::EmojiRow> rows{emoji::row::Header{"A"}, emoji::row::Emojis{full},
                                          emoji::row::Emojis{short_row}, emoji::row::Header{"B"},
                                          emoji::row::Emojis{full}};
  struct Case {
    std::size_t row, column;
    std::string key;
    std::optional<GridCell> to;
  };
  // Row 1 has nine cells and row 2 has three, so column 7 going down is cut to 2. Coming back up
  // or on from there uses the column actually reached, as the step remembers no earlier one.
  const std::vector<Case> cases{
      {1, 4, "right", GridCell{1, 5}},
      {1, 8, "right", GridCell{2, 0}},
      {2, 0, "left", GridCell{1, 8}},
      {1, 7, "down", GridCell{2, 2}},  // a shorter row: its last cell
      {2, 2, "down", GridCell{4, 2}},  // over the heading
      {4, 8, "up", GridCell{2, 2}},
      {2, 2, "right", GridCell{4, 0}},
      {1, 0, "up", std::nullopt},  // above: only a heading
      {1, 0, "left", std::nullopt},
      {4, 8, "right", std::nullopt},
      {4, 3, "down", std::nullopt},
      {1, 3, "enter", std::nullopt},
      {0, 0, "down", std::nullopt},  // not a cell
      {2, 5, "left", std::nullopt},
      {9, 0, "up", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emoji_grid_step(rows, c.row, c.column, c.key), c.to)
        << c.row << "," << c.column << " " << c.key;
  }
}

}  // namespace
}  // namespace marvek::desktop::handlers
