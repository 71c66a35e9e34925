/*
 * Drives the composer, the emoji picker and the server dialog with typed text and key presses,
 * then checks the resulting text and input state. Events are handled after the edit that caused
 * them, so a step that changes something lets the pending work run before its result is read.
 * Googletest builds a fresh fixture for each TEST_F, so recent emoji, skin tone and settings carry
 * over only between the steps of one test, and there the order of steps matters. The last two
 * tests need no fixture: they call plain functions with fixed values.
 */
#include "composer_input/composer_input.hpp"

#include <gtest/gtest.h>

#include <ranges>

#include "composer_input/composer_fixture.hpp"
#include "emoji/shortcodes.hpp"
#include "servers/server_dialog.hpp"

namespace marvek::desktop {
namespace {

using testing::ComposerFixture;

class Composer : public ComposerFixture {
 protected:
  // Set only when the client handle took the notice.
  bool noticed() { return client().typing_notice.has_value(); }
  // Lists the shortcodes in display order. A closed popup gives an empty list too, so a test that
  // is about the popup being closed checks shortcode_completion itself.
  std::vector<std::string> suggestions() {
    std::vector<std::string> out;
    if (input().shortcode_completion) {
      for (const auto& s : input().shortcode_completion->suggestions) out.emplace_back(s.shortcode);
    }
    return out;
  }
  // Empties the composer through an edit and waits for the handlers, so the next typing starts
  // from input state that has already taken in the empty text.
  void clear() {
    desktop().composer.update(h_.app(), [](ui::kit::TextField& f, auto& fcx) {
      f.edit(fcx, [](ui::TextModel& m) { m.set_text(""); });
    });
    h_.run_until_parked();
  }
};

TEST_F(Composer, EnterSendsOrBreaksTheLineByThePreference) {
  struct Case {
    bool enter_sends;
    const char* key;
    int sends;
    const char* text;
  };
  // Shift+Enter breaks the line and Ctrl+Enter sends under either setting; only the bare Enter
  // changes with the preference. A send leaves "a" in place here, so the text column also shows
  // that no line break slipped in.
  const Case cases[] = {
      {true, "enter", 1, "a"},    {true, "shift-enter", 0, "a\n"},  {true, "ctrl-enter", 1, "a"},
      {false, "enter", 0, "a\n"}, {false, "shift-enter", 0, "a\n"}, {false, "ctrl-enter", 1, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.enter_sends ? " sends" : " breaks"));
    desktop().settings.enter_sends = c.enter_sends;
    clear();
    type("a");
    // The counter outlives a case, so it returns to zero before the key press that is measured.
    sends_ = 0;
    host().key_down(c.key);
    h_.run_until_parked();
    EXPECT_EQ(sends_, c.sends);
    EXPECT_EQ(composer_text(), c.text);
  }
}

TEST_F(Composer, TypingNoticesOnlyForTextOutsideEditing) {
  // Blank text alone must not announce typing; the first visible characters do.
  type("   ");
  EXPECT_FALSE(noticed());
  type("hi");
  EXPECT_TRUE(noticed());
  clear();
  EXPECT_FALSE(noticed());
  // The notice is already gone at this point, so one found after the next typing could only come
  // from the edit in progress.
  desktop().editing.emplace();
  type("edited");
  EXPECT_FALSE(noticed());
}

TEST_F(Composer, ATypedShortcodeCompletesAndAPastedOneDoesNot) {
  type("hi :smile");
  // The order shows all three ranks: the exact code, then the codes that begin with the typed
  // text, then those where a later segment does. Within a rank the shorter code comes first, so
  // "sweat_smile" (11) precedes "slight_smile" (12).
  EXPECT_EQ(suggestions(),
            (std::vector<std::string>{"smile", "smiley", "smile_cat", "smiley_cat", "sweat_smile",
                                      "slight_smile", "cat_with_wry_smile"}));
  // The closing colon triggers the replacement: everything from the opening colon on becomes the
  // emoji, and the "hi " before it stays.
  type(":");
  EXPECT_EQ(composer_text(), "hi \U0001F604");
  EXPECT_FALSE(input().shortcode_completion);
  EXPECT_EQ(input().recent_emoji.at(0)->emoji, "\U0001F604");

  // Capitals complete too; the caret ends after the emoji.
  type(" :SMILE:");
  EXPECT_EQ(composer_text(), "hi \U0001F604 \U0001F604");
  type("!");
  EXPECT_EQ(composer_text(), "hi \U0001F604 \U0001F604!");
  // Two completions of the same emoji leave one entry in the recent list.
  EXPECT_EQ(input().recent_emoji.size(), 1U);

  // Pasted in one edit: left as it is, and no popup with the caret after the colon.
  clear();
  desktop().composer.update(
      h_.app(), [](ui::kit::TextField& f, auto& fcx) { f.replace_selection(":smile:", fcx); });
  h_.run_until_parked();
  EXPECT_EQ(composer_text(), ":smile:");
  EXPECT_FALSE(input().shortcode_completion);
}

TEST_F(Composer, SuggestionsDismissalAndSelection) {
  // One letter after the colon is too little to open the popup; the second one opens it.
  type(":s");
  EXPECT_FALSE(input().shortcode_completion);
  type("m");
  const auto shown = suggestions();
  EXPECT_EQ(shown.size(), composer_input::kMaxSuggestions);
  EXPECT_EQ(shown.front(), "smile");  // prefixes before later parts, shorter first
  clear();
  type(":ok");
  EXPECT_EQ(suggestions().front(), "ok");  // the exact match first
  EXPECT_EQ(suggestions().at(1), "ok_hand");
  // Byte offsets, with the colon included and the end at the caret: ":ok" covers 0 up to 3.
  EXPECT_EQ(input().shortcode_completion->range, (std::pair<std::uint64_t, std::uint64_t>{0, 3}));

  // Escape's dismissal holds for this shortcode only.
  input().shortcode_dismissed_at = input().shortcode_completion->range.first;
  input().shortcode_completion.reset();
  // The text ":ok_" would still match "ok_hand", but its colon sits at the dismissed offset 0, so
  // the popup stays closed.
  type("_");
  EXPECT_FALSE(input().shortcode_completion);
  // The new colon is at offset 5, not 0, which opens the popup again and drops the old dismissal.
  type(" :co");
  ASSERT_TRUE(input().shortcode_completion);
  EXPECT_FALSE(input().shortcode_dismissed_at);

  // A change that leaves a selection closes the popup.
  desktop().composer.update(h_.app(), [](ui::kit::TextField& f, auto& fcx) {
    // Both steps belong to one edit, so the handler meets the new text together with the
    // selection.
    f.edit(fcx, [](ui::TextModel& m) {
      m.insert("o");
      m.select(0, 2);
    });
  });
  h_.run_until_parked();
  EXPECT_FALSE(input().shortcode_completion);
}

TEST_F(Composer, RecentEmojiAndSkinTones) {
  const emoji::Emoji& pizza = *shortcodes::lookup_shortcode("pizza");
  const emoji::Emoji& wave = *shortcodes::lookup_shortcode("wave");
  input().skin_tone = 3;
  run([&](state::Desktop& d, auto& cx) {
    // Thirty emoji are more than the recent list holds, so this fills it and pushes the oldest
    // out. Start and end are both 0, which inserts without replacing anything.
    for (const auto& e : emoji::load_dataset()[0].emojis | std::views::take(30))
      emoji::apply_shortcode_completion(d, 0, 0, e, window(), cx);
    emoji::apply_shortcode_completion(d, 0, 0, pizza, window(), cx);
  });
  h_.run_until_parked();
  EXPECT_EQ(input().recent_emoji.size(), emoji::kMaxRecentEmoji);
  EXPECT_EQ(input().recent_emoji.front(), &pizza);
  // Entries are pointers to dataset records, so the same emoji is recognised by its address.
  EXPECT_EQ(std::ranges::count(input().recent_emoji, &pizza), 1);

  clear();
  run([&](state::Desktop& d, auto& cx) {
    emoji::apply_shortcode_completion(d, 0, 0, pizza, window(), cx);
    // The pizza takes four bytes in UTF-8, so 4 is the position right after it.
    emoji::apply_shortcode_completion(d, 4, 4, wave, window(), cx);
  });
  h_.run_until_parked();
  // Tone 3 adds the modifier U+1F3FD to the wave; the pizza has no tone variants and stays plain.
  EXPECT_EQ(composer_text(), "\U0001F355\U0001F44B\U0001F3FD");
}

TEST_F(Composer, PickerEnterPicksTheFirstEmojiOrCloses) {
  const emoji::Emoji* pizza = shortcodes::lookup_shortcode("pizza");
  const std::string text(pizza->emoji);
  // With one recent emoji the recent section comes first in the list, which makes the pizza the
  // first emoji and so the one Enter picks.
  input().recent_emoji = {pizza};
  run([&](state::Desktop& d, auto& cx) { emoji::open_picker(d, host().window(), cx); });
  host().draw();
  const auto search = input().emoji_picker->search_input;
  const auto search_focused = [&] {
    return host().window().focused() == search.read(h_.app()).focus_handle().id();
  };
  EXPECT_TRUE(search_focused());
  ASSERT_FALSE(input().emoji_picker->rows.empty());
  EXPECT_EQ(std::get<emoji::row::Header>(input().emoji_picker->rows[0]).label, emoji::kRecentTitle);

  // Shift+Enter picks the recently used one and keeps the picker, focus back in its search.
  host().key_down("shift-enter");
  h_.run_until_parked();
  EXPECT_EQ(composer_text(), text);
  ASSERT_TRUE(input().emoji_picker);
  EXPECT_TRUE(search_focused());
  // Without Shift the same pick also closes the picker and hands the focus back to the composer.
  host().key_down("enter");
  h_.run_until_parked();
  host().draw();
  EXPECT_EQ(composer_text(), text + text);
  EXPECT_FALSE(input().emoji_picker);
  EXPECT_TRUE(composer_focused());
  EXPECT_EQ(input().recent_emoji.size(), 1U);

  // A query that matches nothing: Enter closes the picker and focuses the composer.
  run([&](state::Desktop& d, auto& cx) { emoji::open_picker(d, host().window(), cx); });
  host().draw();
  host().type("zzzz");
  h_.run_until_parked();
  EXPECT_EQ(input().emoji_picker->rows, std::vector<emoji::EmojiRow>{emoji::row::NoResults{}});
  host().key_down("enter");
  h_.run_until_parked();
  host().draw();
  EXPECT_FALSE(input().emoji_picker);
  EXPECT_TRUE(composer_focused());
  // Enter on an empty result inserts nothing, so the text is still the two pizzas picked before.
  EXPECT_EQ(composer_text(), text + text);
}

TEST_F(Composer, ACategoryTabClearsTheQueryThenScrollsToItsHeader) {
  run([&](state::Desktop& d, auto& cx) { emoji::open_picker(d, host().window(), cx); });
  host().draw();
  host().type("pizza");
  h_.run_until_parked();
  // The reference stays good because the picker remains open to the end of the test; its rows are
  // replaced in place as the query changes.
  auto& picker = *input().emoji_picker;
  // A query's one match is a single row, with no section heading.
  ASSERT_EQ(picker.rows.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<emoji::row::Emojis>(picker.rows[0]));
  EXPECT_EQ(std::get<emoji::row::Emojis>(picker.rows[0]).emojis.size(), 1U);
  run([&](state::Desktop& d, auto& cx) {
    emoji::jump_to_section(d, "Objects", host().window(), cx);
  });
  // The jump has to clear the query first: the rows for "pizza" contain no header, so there would
  // be nothing to scroll to.
  EXPECT_EQ(view::read_input_text(h_.app(), picker.search_input), "");
  std::size_t header = 0;
  while (!std::holds_alternative<emoji::row::Header>(picker.rows[header]) ||
         std::get<emoji::row::Header>(picker.rows[header]).label != "Objects") {
    ++header;
  }
  // The expected row is searched for in the rebuilt list, so the check does not depend on how many
  // rows the earlier sections fill.
  EXPECT_EQ(picker.scroll->row, header);
  EXPECT_EQ(picker.scroll->offset, 0U);
  EXPECT_EQ(picker.scroll->request, emoji::kScrollToTop);
  // An unknown title leaves the scroll as it is; a changed query resets it.
  run([&](state::Desktop& d, auto& cx) { emoji::jump_to_section(d, "Nope", host().window(), cx); });
  EXPECT_EQ(picker.scroll->row, header);
  host().type("c");
  h_.run_until_parked();
  EXPECT_EQ(picker.scroll->request, 0);
}

TEST_F(Composer, TheServerNameFollowsTheTrimmedAddress) {
  run([&](state::Desktop& d, auto& cx) {
    state::open_server_dialog(d, std::nullopt, window(), cx);
  });
  // Selecting everything first makes the new text replace the old address instead of joining it.
  const auto set = [&](const ui::Entity<ui::kit::TextField>& field, std::string_view text) {
    field.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) {
      f.select_all(fcx);
      f.replace_selection(text, fcx);
    });
    h_.run_until_parked();
  };
  auto& dialog = *desktop().server_dialog;
  set(dialog.address_input, "  voice.example ");
  EXPECT_EQ(view::read_input_text(h_.app(), dialog.name_input), "voice.example");
  set(dialog.address_input, "voice.example.net");
  // The name follows a second time, so the name the program filled in earlier does not count as
  // one chosen by the user.
  EXPECT_EQ(view::read_input_text(h_.app(), dialog.name_input), "voice.example.net");
}

TEST(MessageLimitText, TheThreeKinds) {
  // The client's limit is fixed text: the value 99 is ignored.
  EXPECT_EQ(state::message_limit_text(0, 99), "Message exceeds the 256 KiB client limit.");
  EXPECT_EQ(state::message_limit_text(1, 5000),
            "Message exceeds this server's 5000-character text limit.");
  // 7 stands for any kind other than 0 and 1; these all get the HTML wording.
  EXPECT_EQ(state::message_limit_text(7, 131072),
            "Message exceeds this server's 131072-character total HTML limit.");
}

TEST(PartialAtCursor, FindsTheShortcodeBeforeTheCaret) {
  struct Case {
    std::string_view text;
    std::size_t caret;
    std::optional<std::string_view> name;
  };
  // The refused cases differ in cause: in "a:bc" and "12:30" the character before the colon joins
  // it to a word or a time, in the link a slash comes before the name, and "no" has no colon. A
  // lone ":" does count and gives an empty name, which is not the same as no result.
  const Case cases[] = {
      {":smi", 4, "smi"},
      {"a :x+1", 6, "x+1"},
      {"a:bc", 4, std::nullopt},
      {"12:30", 5, std::nullopt},
      {"http://x", 8, std::nullopt},
      {"(:ab", 4, "ab"},
      {":", 1, ""},
      {"no", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto partial = shortcodes::partial_at_cursor(c.text, c.caret);
    ASSERT_EQ(partial.has_value(), c.name.has_value());
    if (partial) {
      EXPECT_EQ(partial->name, *c.name);
    }
  }
  // A name of 65 characters is one too many. Cutting the string to 65 bytes leaves the colon and
  // 64 letters, the longest name accepted.
  const std::string long_name = ":" + std::string(65, 'a');
  EXPECT_FALSE(shortcodes::partial_at_cursor(long_name, long_name.size()));
  EXPECT_TRUE(shortcodes::partial_at_cursor(long_name.substr(0, 65), 65));
}

}  // namespace
}  // namespace marvek::desktop
