/*
 * Drives a text input through a headless window with real key names, then checks its text, its
 * events, the clipboard and the input method's view of it. A fixture builds a form around one
 * input, and the form's subscriptions turn what the input reports into a log of strings. Keys go
 * in through the window, while results are read back from the entities. The log accumulates
 * between reads, so a test empties it before the steps whose events it wants to compare.
 */
#include "ui/text/text_input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

using ::testing::ElementsAre;

// A form with one input that records what the input reports.
struct Form {
  Entity<TextInput> input;
  std::vector<std::string> log;
  Subscription changed, submitted;

  AnyElement render(Window&, Context<Form>&) {
    return div().id("form").size_full().child(view(input));
  }
};

struct Fixture {
  explicit Fixture(TextInputOptions options) {
    input::add_default_bindings(h.app().keymap());
    w.emplace(h.open_window<Form>({400, 200}, [&](Window&, App& app) {
      form = app.new_entity<Form>([&](Context<Form>& cx) {
        Form f;
        // The input comes before the subscriptions, since both are made on its entity.
        f.input = app.new_entity<TextInput>(
            [&](Context<TextInput>& icx) { return TextInput(icx, options); });
        f.changed = cx.subscribe<InputChanged>(
            f.input, [](Form& self, Entity<TextInput> i, const InputChanged&, Context<Form>& c) {
              // InputChanged carries no text, so the entry holds what the input contains when the
              // subscriber runs.
              self.log.push_back("changed:" + i.read(c).text());
            });
        f.submitted = cx.subscribe<InputSubmitted>(
            f.input, [](Form& self, Entity<TextInput>, const InputSubmitted& e, Context<Form>&) {
              // Shift and secondary together would log "submit+shift+secondary", in that order.
              self.log.push_back(std::string("submit") + (e.shift ? "+shift" : "") +
                                 (e.secondary ? "+secondary" : ""));
            });
        return f;
      });
      return form;
    }));
    // Found by element id, so a test that passes no id relies on the default in TextInputOptions
    // being "text-input".
    EXPECT_TRUE(w->click("text-input"));
  }
  const TextInput& input() { return form.read(h.app()).input.read(h.app()); }
  std::vector<std::string> take_log() {
    return form.update(h.app(), [](Form& f, Context<Form>&) { return std::exchange(f.log, {}); });
  }

  // Declared first and so destroyed last: the window and the form entity go before the app.
  HeadlessApp h;
  Entity<Form> form;
  std::optional<HeadlessWindow> w;
};

TEST(TextInput, TypesEditsAndReportsThroughTheInputContext) {
  Fixture f({.id = "text-input", .placeholder = "Message", .label = "Message"});
  EXPECT_EQ(f.w->text("text-input"), "Message");
  EXPECT_EQ(f.w->find("text-input")->role, Role::TextInput);
  f.w->type("foo_bar baz");
  EXPECT_EQ(f.w->text("text-input"), "foo_bar baz");
  f.take_log();
  // The caret is at 11 and the word "baz" starts at 8, so the space before it stays.
  EXPECT_TRUE(f.w->key_down("ctrl-w"));
  EXPECT_EQ(f.input().text(), "foo_bar ");
  EXPECT_TRUE(f.w->key_down("ctrl-home"));
  // From 0 the next word end is 7, as "_" joins "foo" and "bar" into one word.
  EXPECT_TRUE(f.w->key_down("alt-d"));
  EXPECT_EQ(f.input().text(), " ");
  EXPECT_TRUE(f.w->key_down("backspace"));  // nothing before the caret: no change
  EXPECT_THAT(f.take_log(), ElementsAre("changed:foo_bar ", "changed: "));

  // Paste into a single-line input turns the line break into a space.
  f.h.app().write_to_clipboard(ClipboardItem::plain("a\nb"));
  EXPECT_TRUE(f.w->key_down("ctrl-a"));
  EXPECT_TRUE(f.w->key_down("ctrl-v"));
  EXPECT_EQ(f.input().text(), "a b");
  // Extends from 3 back to 2, which selects the "b" that the cut then takes.
  EXPECT_TRUE(f.w->key_down("shift-left"));
  EXPECT_TRUE(f.w->key_down("ctrl-x"));
  EXPECT_EQ(f.h.platform().clipboard(), ClipboardItem::plain("b"));
  EXPECT_EQ(f.input().text(), "a ");
  f.take_log();

  EXPECT_TRUE(f.w->key_down("enter"));
  EXPECT_TRUE(f.w->key_down("shift-enter"));
  EXPECT_TRUE(f.w->key_down("ctrl-enter"));
  EXPECT_THAT(f.take_log(), ElementsAre("submit", "submit+shift", "submit+secondary"));
  EXPECT_EQ(f.input().text(), "a ");  // single-line: Shift+Enter inserts nothing
  // Escape with nothing to undo and Tab go on to the window; so does Escape over a selection,
  // which stays.
  EXPECT_FALSE(f.w->key_down("escape"));
  EXPECT_FALSE(f.w->key_down("tab"));
  EXPECT_TRUE(f.w->key_down("ctrl-a"));
  EXPECT_FALSE(f.w->key_down("escape"));
  EXPECT_TRUE(f.input().model().has_selection());
}

TEST(TextInput, MultiLineInsertsLineBreaksAndMovesByLine) {
  Fixture f({.multi_line = true});
  f.w->type("ab");
  EXPECT_TRUE(f.w->key_down("shift-enter"));
  f.w->type("c");
  EXPECT_EQ(f.input().text(), "ab\nc");
  // The caret at 4 is one grapheme into its line, which starts at 3; one grapheme into the line
  // above is offset 1.
  EXPECT_TRUE(f.w->key_down("up"));
  EXPECT_EQ(f.input().model().head(), 1u);
  EXPECT_TRUE(f.w->key_down("tab"));
  EXPECT_EQ(f.input().text(), "a\tb\nc");
}

TEST(TextInput, ReadOnlyCopiesButRefusesEdits) {
  Fixture f({.read_only = true});
  f.form.update(f.h.app(), [](Form& form, Context<Form>& cx) {
    // set_text applies even in a read-only model and sends no InputChanged, so the log can be
    // empty at the end.
    form.input.update(cx, [](TextInput& i, Context<TextInput>& icx) { i.set_text("fixed", icx); });
  });
  f.w->type("x");
  EXPECT_TRUE(f.w->key_down("ctrl-a"));
  EXPECT_TRUE(f.w->key_down("ctrl-c"));
  // The key counts as handled although cut() gives nothing in a read-only model and the text
  // stays.
  EXPECT_TRUE(f.w->key_down("ctrl-x"));
  EXPECT_TRUE(f.w->key_down("backspace"));
  EXPECT_EQ(f.input().text(), "fixed");
  EXPECT_EQ(f.h.platform().clipboard(), ClipboardItem::plain("fixed"));
  EXPECT_TRUE(f.take_log().empty());
}

TEST(TextInput, TheInputMethodWorksInUtf16ThroughTheFocusedHandler) {
  Fixture f({.masked = false});
  const std::string clip = "\xF0\x9F\x93\x8E";  // two UTF-16 units
  f.w->type("a");
  f.form.update(f.h.app(), [&](Form& form, Context<Form>& cx) {
    form.input.update(
        cx, [&](TextInput& i, Context<TextInput>& icx) { i.replace_selection(clip, icx); });
  });
  Window& win = f.w->window();
  std::shared_ptr<InputHandler> ime = win.focused_input_handler();
  ASSERT_NE(ime, nullptr);
  // One unit for "a" and two for the emoji put the caret at 3, though it is at byte 5.
  EXPECT_EQ(ime->selected_text_range(win, f.h.app()), (Utf16Selection{{3, 3}, false}));
  // With no range and nothing marked yet, the preedit text goes in at the caret and covers units 3
  // to 5.
  ime->replace_and_mark_text_in_range(std::nullopt, "ni", Utf16Range{2, 2}, win, f.h.app());
  EXPECT_EQ(ime->marked_text_range(win, f.h.app()), (Utf16Range{3, 5}));
  std::optional<Utf16Range> adjusted;
  // Unit 2 falls between the emoji's surrogates and moves back to 1; 99 clamps to the end, 5. The
  // adjusted range reports both.
  EXPECT_EQ(ime->text_for_range({2, 99}, adjusted, win, f.h.app()),
            "\xF0\x9F\x93\x8E"
            "ni");
  EXPECT_EQ(adjusted, (Utf16Range{1, 5}));
  // Without a range the commit replaces the marked "ni", not just the empty selection after it.
  ime->replace_text_in_range(std::nullopt, "\xE4\xBD\xA0", win, f.h.app());
  EXPECT_EQ(f.input().text(), "a" + clip + "\xE4\xBD\xA0");
  EXPECT_EQ(ime->marked_text_range(win, f.h.app()), std::nullopt);
  EXPECT_TRUE(ime->bounds_for_range({0, 0}, win, f.h.app()).has_value());
  // Nothing focused, no handler.
  win.blur();
  f.w->draw();
  EXPECT_EQ(win.focused_input_handler(), nullptr);
}

}  // namespace
}  // namespace marvek::ui
