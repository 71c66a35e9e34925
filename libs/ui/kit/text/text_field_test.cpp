#include "ui/kit/text/text_field.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"
#include "ui/ui.hpp"

namespace marvek::ui::kit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The fixed-advance text system: 8 px per character at 16 px, lines of 20 px. The field's
// text box starts 7 px right and 5 px below its outer box (border and padding).
constexpr float kAdvance = 8;
constexpr float kLine = 20;

struct Form {
  Entity<TextField> field;
  std::vector<std::string> log;
  Subscription changed, submitted;

  AnyElement render(Window&, Context<Form>&) {
    return div().id("form").size_full().child(div().w(px(200)).child(view(field)));
  }
};

struct Fixture {
  explicit Fixture(TextFieldOptions options, bool click = true) {
    init(h.app());
    w.emplace(h.open_window<Form>({400, 300}, [&](Window&, App& app) {
      form = app.new_entity<Form>([&](Context<Form>& cx) {
        Form f;
        f.field = app.new_entity<TextField>(
            [&](Context<TextField>& fcx) { return TextField(fcx, options); });
        f.changed = cx.subscribe<InputChanged>(
            f.field, [](Form& self, Entity<TextField> i, const InputChanged&, Context<Form>& c) {
              self.log.push_back("changed:" + i.read(c).text());
            });
        f.submitted = cx.subscribe<InputSubmitted>(
            f.field, [](Form& self, Entity<TextField>, const InputSubmitted& e, Context<Form>&) {
              self.log.push_back(std::string("submit") + (e.shift ? "+shift" : "") +
                                 (e.secondary ? "+secondary" : ""));
            });
        return f;
      });
      return form;
    }));
    if (click) {
      EXPECT_TRUE(w->click("text-field"));
    }
  }
  App& app() { return h.app(); }
  const TextField& field() { return form.read(app()).field.read(app()); }
  template <class F>
  void update(F f) {
    form.read(app()).field.update(app(), [&](TextField& t, Context<TextField>& cx) { f(t, cx); });
    w->draw();
  }
  std::vector<std::string> take_log() {
    return form.update(app(), [](Form& f, Context<Form>&) { return std::exchange(f.log, {}); });
  }
  // The window position of the shown character boundary `index` on line `line`.
  Point at(std::uint32_t index, std::uint32_t line = 0) {
    const Bounds b = w->find("text-field")->bounds;
    return {b.left() + 7 + kAdvance * static_cast<float>(index) + 1,
            b.top() + 5 + kLine * static_cast<float>(line) + kLine / 2};
  }

  HeadlessApp h;
  Entity<Form> form;
  std::optional<HeadlessWindow> w;
};

TEST(TextField, TypesAndDeletesWordsOnlyInsideInputs) {
  Fixture f({.placeholder = "Server name", .label = "Name"});
  EXPECT_EQ(f.w->text("text-field"), "Server name");
  EXPECT_EQ(f.w->find("text-field")->label, "Name");
  f.w->type("foo_bar baz");
  EXPECT_EQ(f.w->text("text-field"), "foo_bar baz");
  EXPECT_TRUE(f.w->key_down("ctrl-w"));
  EXPECT_EQ(f.field().text(), "foo_bar ");
  EXPECT_TRUE(f.w->key_down("home"));
  EXPECT_TRUE(f.w->key_down("alt-d"));
  EXPECT_EQ(f.field().text(), " ");
  EXPECT_THAT(f.take_log(), testing::Contains("changed:foo_bar "));

  // Ctrl+Z takes the deletions back one by one, Ctrl+Shift+Z and Ctrl+Y redo them.
  EXPECT_TRUE(f.w->key_down("ctrl-z"));
  EXPECT_EQ(f.field().text(), "foo_bar ");
  EXPECT_TRUE(f.w->key_down("ctrl-z"));
  EXPECT_EQ(f.field().text(), "foo_bar baz");
  EXPECT_THAT(f.take_log(), ElementsAre("changed:foo_bar ", "changed:foo_bar baz"));
  EXPECT_TRUE(f.w->key_down("ctrl-shift-z"));
  EXPECT_TRUE(f.w->key_down("ctrl-y"));
  EXPECT_EQ(f.field().text(), " ");
  f.update([](TextField& t, Context<TextField>& cx) { t.set_text("draft", cx); });
  EXPECT_TRUE(f.w->key_down("ctrl-z"));
  EXPECT_EQ(f.field().text(), "draft");

  // With the focus elsewhere the bindings of "Input" match nothing.
  f.w->window().blur();
  f.w->draw();
  EXPECT_FALSE(f.w->key_down("ctrl-w"));
  EXPECT_FALSE(f.w->key_down("alt-d"));
  EXPECT_EQ(f.field().text(), "draft");
}

// Left and Right go the way the caret moves on screen: in a right-to-left paragraph Left goes on
// towards its end and Right back towards its start, by characters and by words.
TEST(TextField, ArrowsMoveTheCaretTheWayItsParagraphRuns) {
  Fixture f({.multi_line = true});
  f.w->type("\u05d0\u05d1 \u05d2");    // "אב ג", the caret at its end
  EXPECT_TRUE(f.w->key_down("left"));  // already at the end: stays
  EXPECT_EQ(f.field().model().head(), 7u);
  EXPECT_TRUE(f.w->key_down("right"));
  EXPECT_EQ(f.field().model().head(), 5u);
  EXPECT_TRUE(f.w->key_down("ctrl-right"));
  EXPECT_EQ(f.field().model().head(), 0u);
  EXPECT_TRUE(f.w->key_down("ctrl-left"));
  EXPECT_EQ(f.field().model().head(), 4u);
  EXPECT_TRUE(f.w->key_down("shift-left"));
  EXPECT_EQ(f.field().model().selected_text(), " ");
  // A left-to-right paragraph below it keeps the usual way, whatever it holds further on.
  EXPECT_TRUE(f.w->key_down("ctrl-end"));
  f.w->type("\nab \u05d0");
  EXPECT_TRUE(f.w->key_down("left"));
  EXPECT_EQ(f.field().text().substr(f.field().model().head()), "\u05d0");
}

TEST(TextField, EnterSubmitsASingleLineAndTheTextAreaReportsItsFlags) {
  struct Case {
    TextFieldOptions options;
    std::vector<std::string> log;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, {"submit", "submit+shift", "submit+secondary"}, "ab"},
      // Reports Enter and Ctrl+Enter without a break; Shift+Enter inserts one.
      {{.multi_line = true, .report_enter = true},
       {"submit", "submit+shift", "submit+secondary"},
       "ab\n"},
      // A plain text area breaks the line on Enter and Shift+Enter.
      {{.multi_line = true}, {"submit+secondary"}, "ab\n\n"},
  };
  for (const Case& c : cases) {
    Fixture f(c.options);
    f.w->type("ab");
    f.take_log();
    EXPECT_TRUE(f.w->key_down("enter"));
    EXPECT_TRUE(f.w->key_down("shift-enter"));
    EXPECT_TRUE(f.w->key_down("ctrl-enter"));
    std::vector<std::string> log = f.take_log();
    std::erase_if(log, [](const std::string& s) { return s.starts_with("changed:"); });
    EXPECT_EQ(log, c.log) << c.options.multi_line << c.options.report_enter;
    EXPECT_EQ(f.field().text(), c.text);
  }
}

TEST(TextField, AMaskedValueNeverReachesInspectionClipboardOrPrimary) {
  Fixture f({.id = "text-field", .label = "Password", .masked = true});
  f.w->type("hunter2");
  EXPECT_EQ(f.field().text(), "hunter2");
  for (const InspectedElement& e : f.w->window().inspected()) {
    EXPECT_THAT(e.text, Not(HasSubstr("hunter"))) << e.id.text();
    EXPECT_THAT(std::string(e.label), Not(HasSubstr("hunter")));
  }
  EXPECT_EQ(f.w->text("text-field"), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  for (const Primitive& p : f.w->display_list().primitives) {
    if (auto* run = std::get_if<TextRunPrim>(&p)) {
      EXPECT_THAT(std::string(run->text), Not(HasSubstr("hunter")));
    }
  }
  f.h.app().write_to_clipboard(ClipboardItem::plain("before"));
  EXPECT_TRUE(f.w->key_down("ctrl-a"));
  EXPECT_TRUE(f.w->key_down("ctrl-c"));
  EXPECT_TRUE(f.w->key_down("ctrl-x"));
  f.w->mouse_down(f.at(1), MouseButton::Left, 2);
  f.w->mouse_up(f.at(1), MouseButton::Left, 2);
  EXPECT_EQ(f.h.platform().clipboard(), ClipboardItem::plain("before"));
  EXPECT_EQ(f.h.app().read_from_primary(), std::nullopt);
  EXPECT_EQ(f.field().text(), "hunter2");
  // The input method sees masks too.
  std::optional<Utf16Range> adjusted;
  Window& win = f.w->window();
  EXPECT_EQ(win.focused_input_handler()->text_for_range({0, 3}, adjusted, win, f.app()),
            "\u2022\u2022\u2022");
}

TEST(TextField, PointerPlacesSelectsAndWritesThePrimarySelection) {
  Fixture f({});
  f.w->type("alpha beta gamma");
  // A press places the caret at the boundary nearest to it.
  f.w->click("text-field");
  f.w->mouse_down(f.at(3));
  f.w->mouse_up(f.at(3));
  EXPECT_EQ(f.field().model().head(), 3u);
  EXPECT_FALSE(f.field().model().has_selection());
  // A drag selects, also past the field's edge, and the release writes the primary selection.
  f.w->mouse_down(f.at(6));
  f.w->mouse_move(f.at(8), true);
  f.w->mouse_move({f.at(100).x, f.at(0).y + 200}, true);
  f.w->mouse_up(f.at(8));
  EXPECT_EQ(f.field().model().selected_text(), "beta gamma");
  EXPECT_EQ(f.h.app().read_from_primary(), "beta gamma");
  // Shift extends from the anchor.
  f.w->mouse_down(f.at(2));
  f.w->mouse_up(f.at(2));
  Modifiers shift;
  shift.shift = true;
  f.w->window().dispatch_event(MouseDownEvent{MouseButton::Left, f.at(5), shift, 1});
  f.w->window().dispatch_event(MouseUpEvent{MouseButton::Left, f.at(5), shift, 1});
  f.w->draw();
  EXPECT_EQ(f.field().model().selected_text(), "pha");
  EXPECT_EQ(f.h.app().read_from_primary(), "pha");
  // Double press: a word; triple press: the line.
  f.w->mouse_down(f.at(7), MouseButton::Left, 2);
  f.w->mouse_up(f.at(7), MouseButton::Left, 2);
  EXPECT_EQ(f.field().model().selected_text(), "beta");
  f.w->mouse_down(f.at(7), MouseButton::Left, 3);
  f.w->mouse_up(f.at(7), MouseButton::Left, 3);
  EXPECT_EQ(f.field().model().selected_text(), "alpha beta gamma");
  // A keyboard selection reaches the primary selection too.
  EXPECT_TRUE(f.w->key_down("end"));
  EXPECT_TRUE(f.w->key_down("ctrl-shift-left"));
  EXPECT_EQ(f.h.app().read_from_primary(), "gamma");
}

TEST(TextField, ADoublePressTakesTheWordOfAnyScript) {
  struct Case {
    std::string text;
    std::uint32_t column;  // in characters
    std::string word;
  };
  const Case cases[] = {
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x81\xE5\xA4\xA7", 0,
       "\xE6\x9D\xB1\xE4\xBA\xAC"},                   // CJK before its comma
      {"thanks\xF0\x9F\x91\x8D", 1, "thanks"},        // a word before an emoji
      {"\xE2\x80\x9Chello\xE2\x80\x9D", 2, "hello"},  // inside curly quotes
      {"100\xC2\xA0km", 1, "100"},                    // a no-break space ends it
      {"foo_bar baz", 2, "foo_bar"},
      {"alpha beta", 5, "alpha"},  // at a word's end, that word
  };
  for (const Case& c : cases) {
    Fixture f({});
    f.w->type(c.text);
    f.w->mouse_down(f.at(c.column), MouseButton::Left, 2);
    f.w->mouse_up(f.at(c.column), MouseButton::Left, 2);
    EXPECT_EQ(f.field().model().selected_text(), c.word) << c.text;
  }
}

TEST(TextField, MiddleClickPastesThePrimarySelectionWhereItPoints) {
  Fixture f({.multi_line = true});
  f.w->type("one\ntwo");
  f.h.app().write_to_primary("NEW ");
  f.w->mouse_down(f.at(0, 1), MouseButton::Middle);
  f.w->mouse_up(f.at(0, 1), MouseButton::Middle);
  EXPECT_EQ(f.field().text(), "one\nNEW two");
  EXPECT_THAT(f.take_log(), testing::Contains("changed:one\nNEW two"));
  // A triple press in a text area takes one line.
  f.w->mouse_down(f.at(1, 1), MouseButton::Left, 3);
  f.w->mouse_up(f.at(1, 1), MouseButton::Left, 3);
  EXPECT_EQ(f.field().model().selected_text(), "NEW two");
}

TEST(TextField, TheCaretBlinksWhileFocusedAndStopsWhenBlurred) {
  Fixture f({});
  Window& win = f.w->window();
  EXPECT_TRUE(f.field().caret_visible(win));
  f.h.advance_clock(kCaretBlink);
  EXPECT_FALSE(f.field().caret_visible(win));
  const std::uint64_t frames = win.frame_count();
  f.h.advance_clock(kCaretBlink);
  EXPECT_TRUE(f.field().caret_visible(win));
  EXPECT_GT(win.frame_count(), frames);  // the blink redraws
  // Typing restarts the blink: shown for a whole period again.
  f.h.advance_clock(kCaretBlink / 2);
  f.w->type("x");
  f.h.advance_clock(kCaretBlink * 3 / 4);
  EXPECT_TRUE(f.field().caret_visible(win));
  // Caret quad: as wide as the caret, at the boundary after "x".
  const std::optional<Bounds> caret = f.field().cursor_bounds(win);
  ASSERT_TRUE(caret);
  EXPECT_FLOAT_EQ(caret->left(), f.w->find("text-field")->bounds.left() + 7 + kAdvance);
  EXPECT_FLOAT_EQ(caret->size.height, kLine);

  win.blur();
  f.w->draw();
  EXPECT_FALSE(f.field().caret_visible(win));
  const std::uint64_t after_blur = win.frame_count();
  f.h.advance_clock(kCaretBlink * 6);
  EXPECT_EQ(win.frame_count(), after_blur);  // no blink timer once unfocused
}

TEST(TextField, ASingleLineScrollsToKeepTheCaretInView) {
  Fixture f({});
  const Bounds box = f.w->find("text-field")->bounds;
  const float inner = box.size.width - 14;
  f.w->type(std::string(40, 'w'));  // 320 px of text in a 186 px box
  Window& win = f.w->window();
  Bounds caret = *f.field().cursor_bounds(win);
  EXPECT_LT(f.field().scroll_offset().x, 0);
  EXPECT_LE(caret.right(), box.left() + 7 + inner + 0.01f);
  EXPECT_GE(caret.left(), box.left() + 7);
  EXPECT_TRUE(f.w->key_down("home"));
  EXPECT_EQ(f.field().scroll_offset().x, 0);
  // A click maps through the scroll: at the far right after End is the last character.
  EXPECT_TRUE(f.w->key_down("end"));
  caret = *f.field().cursor_bounds(win);
  EXPECT_EQ(f.field().offset_at(win, {caret.left() + 1, caret.top() + 5}), 40u);
}

TEST(TextField, ATextAreaGrowsToItsMostLinesThenScrolls) {
  Fixture f({.multi_line = true, .max_lines = 3});
  const float h1 = f.w->find("text-field")->bounds.size.height;
  f.w->type("1\n2");
  EXPECT_FLOAT_EQ(f.w->find("text-field")->bounds.size.height, h1 + kLine);
  f.w->type("\n3\n4\n5");
  EXPECT_FLOAT_EQ(f.w->find("text-field")->bounds.size.height, h1 + 2 * kLine);
  EXPECT_FLOAT_EQ(f.field().scroll_offset().y, -2 * kLine);  // the caret's line is the last shown
  // The wheel scrolls the area and is taken while it can move.
  const Point over = f.w->find("text-field")->bounds.center();
  f.w->scroll(over, {0, 100});
  EXPECT_FLOAT_EQ(f.field().scroll_offset().y, 0);
  // Long lines wrap at the area's width.
  f.update([](TextField& t, Context<TextField>& cx) {
    t.set_text(std::string(30, 'a') + " " + std::string(10, 'b'), cx);
  });
  EXPECT_FLOAT_EQ(f.w->find("text-field")->bounds.size.height, h1 + kLine);
  // A smaller limit, set later, shrinks the area at once and keeps the caret's line shown.
  f.update([](TextField& t, Context<TextField>& cx) { t.set_text("1\n2\n3\n4", cx); });
  EXPECT_FLOAT_EQ(f.w->find("text-field")->bounds.size.height, h1 + 2 * kLine);
  f.update([](TextField& t, Context<TextField>& cx) { t.set_max_lines(2, cx); });
  EXPECT_FLOAT_EQ(f.w->find("text-field")->bounds.size.height, h1 + kLine);
  EXPECT_FLOAT_EQ(f.field().scroll_offset().y, -2 * kLine);
}

TEST(TextField, AnIndentedLineWrapsWithItsIndentationInsideTheTextArea) {
  Fixture f({.multi_line = true});
  const Bounds box = f.w->find("text-field")->bounds;
  // 27 characters do not fit the 186 px row: the indentation stays on the first.
  f.update(
      [](TextField& t, Context<TextField>& cx) { t.set_text("    " + std::string(23, 'a'), cx); });
  EXPECT_FLOAT_EQ(f.w->find("text-field")->bounds.size.height, box.size.height + kLine);
  const Bounds caret = *f.field().cursor_bounds(f.w->window());
  EXPECT_LE(caret.right(), box.right() - 7 + 0.01f);
  EXPECT_FLOAT_EQ(caret.top(), box.top() + 5 + kLine);
}

TEST(TextField, UpAndDownInATextAreaMoveByTheRowsShown) {
  Fixture f({.multi_line = true});
  // 23 characters fit a row: the first line wraps after its space, the second is "xy".
  const std::string text = std::string(20, 'a') + " " + std::string(20, 'b') + "\nxy";
  f.update([&](TextField& t, Context<TextField>& cx) {
    t.set_text(text, cx);
    t.edit(cx, [](TextModel& m) { m.move_to(5); });
  });
  const auto head = [&] { return f.field().model().head(); };
  EXPECT_TRUE(f.w->key_down("down"));
  EXPECT_EQ(head(), 26u);  // the wrapped row, same column
  EXPECT_TRUE(f.w->key_down("down"));
  EXPECT_EQ(head(), 44u);  // "xy" is shorter: its end
  EXPECT_TRUE(f.w->key_down("up"));
  EXPECT_EQ(head(), 26u);  // the column is kept over consecutive moves
  EXPECT_TRUE(f.w->key_down("up"));
  EXPECT_EQ(head(), 5u);
  EXPECT_TRUE(f.w->key_down("up"));  // the first row: to the start, as a line move does
  EXPECT_EQ(head(), 0u);
  f.update(
      [](TextField& t, Context<TextField>& cx) { t.edit(cx, [](TextModel& m) { m.move_to(3); }); });
  EXPECT_TRUE(f.w->key_down("shift-down"));
  EXPECT_EQ(f.field().model().selected_text(), text.substr(3, 21));

  // A new text starts from the caret's own x, not the last move's.
  f.update([](TextField& t, Context<TextField>& cx) {
    t.set_text(std::string(10, 'c') + "\n" + std::string(20, 'd'), cx);
  });
  EXPECT_TRUE(f.w->key_down("up"));
  EXPECT_EQ(head(), 10u);
}

// Home and End in a text area go to the row's edges as drawn: on a long line that wraps they
// went to the start or the end of the whole line.
TEST(TextField, HomeAndEndInATextAreaGoToTheEdgesOfTheRowShown) {
  Fixture f({.multi_line = true});
  // Rows [0,21) and [21,41), wrapped after the space, then "xy" after the line break.
  const std::string text = std::string(20, 'a') + " " + std::string(20, 'b') + "\nxy";
  const struct {
    std::uint32_t from;
    const char* key;
    std::uint32_t anchor;
    std::uint32_t head;
  } cases[] = {
      {26, "home", 21, 21}, {26, "end", 41, 41},     {5, "end", 20, 20},
      {5, "home", 0, 0},    {3, "shift-end", 3, 20}, {30, "shift-home", 30, 21},
      {43, "home", 42, 42}, {43, "end", 44, 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.from));
    f.update([&](TextField& t, Context<TextField>& cx) {
      t.set_text(text, cx);
      t.edit(cx, [&](TextModel& m) { m.move_to(c.from); });
    });
    EXPECT_TRUE(f.w->key_down(c.key));
    EXPECT_EQ(f.field().model().anchor(), c.anchor);
    EXPECT_EQ(f.field().model().head(), c.head);
  }
  // A one-line field keeps to its whole text.
  Fixture one({});
  one.update([](TextField& t, Context<TextField>& cx) {
    t.set_text("abc def", cx);
    t.edit(cx, [](TextModel& m) { m.move_to(4); });
  });
  EXPECT_TRUE(one.w->key_down("end"));
  EXPECT_EQ(one.field().model().head(), 7u);
}

// A one-line field that Tab reaches selects its text, so that typing replaces a filled-in
// name: it was appended to. A click, or a text area, keeps the caret where it was.
TEST(TextField, TabIntoAOneLineFieldSelectsItsText) {
  for (const bool multi_line : {false, true}) {
    SCOPED_TRACE(multi_line);
    Fixture f({.multi_line = multi_line});
    f.update([](TextField& t, Context<TextField>& cx) { t.set_text("127.0.0.1", cx); });
    f.w->window().blur();
    f.w->draw();
    f.w->window().focus_next();
    f.w->draw();
    f.w->type("Home");
    EXPECT_EQ(f.field().text(), multi_line ? "127.0.0.1Home" : "Home");
  }
  Fixture f({});
  f.update([](TextField& t, Context<TextField>& cx) { t.set_text("abc", cx); });
  f.w->window().blur();
  f.w->draw();
  f.w->window().focus(f.field().focus_handle());
  f.w->draw();
  f.w->type("d");
  EXPECT_EQ(f.field().text(), "abcd");
}

TEST(TextField, ARowMoveStaysOnAWrappedRowShorterThanTheCaretsX) {
  struct Case {
    std::string text;
    std::uint32_t from;
    const char* key;
    std::vector<std::uint32_t> heads;  // after each press
  };
  const Case cases[] = {
      // Rows [0,5) and [5,27): past the first row's end, Up lands before its space.
      {"aaaa " + std::string(22, 'b'), 27, "up", {4, 0}},
      // Rows [0,21), [21,32) and [32,52): Down from column 19 stops at the short row's end.
      {std::string(20, 'a') + " " + std::string(10, 'b') + " " + std::string(20, 'c'),
       19,
       "down",
       {31, 51}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f({.multi_line = true});
    f.update([&](TextField& t, Context<TextField>& cx) {
      t.set_text(c.text, cx);
      t.edit(cx, [&](TextModel& m) { m.move_to(c.from); });
    });
    for (const std::uint32_t expected : c.heads) {
      EXPECT_TRUE(f.w->key_down(c.key));
      EXPECT_EQ(f.field().model().head(), expected);
    }
  }
}

TEST(TextField, DisabledTakesNoFocusNoPointerAndNoKeys) {
  Fixture f({.disabled = true});
  Window& win = f.w->window();
  EXPECT_FALSE(win.focused().has_value());
  f.w->type("x");
  EXPECT_EQ(f.field().text(), "");
  f.update([](TextField& t, Context<TextField>& cx) { t.set_enabled(true, cx); });
  EXPECT_TRUE(f.w->click("text-field"));
  f.w->type("ok");
  EXPECT_EQ(f.field().text(), "ok");
  f.update([](TextField& t, Context<TextField>& cx) {
    t.set_accessible_name("Renamed", cx);
    t.select_all(cx);
  });
  EXPECT_EQ(f.w->find("text-field")->label, "Renamed");
  EXPECT_EQ(f.field().model().selected_text(), "ok");
}

TEST(TextField, TheInputMethodGetsTheCaretRectangle) {
  Fixture f({});
  f.w->type("abc");
  Window& win = f.w->window();
  std::shared_ptr<InputHandler> ime = win.focused_input_handler();
  ASSERT_NE(ime, nullptr);
  const std::optional<Bounds> at_caret = ime->bounds_for_range({3, 3}, win, f.app());
  ASSERT_TRUE(at_caret);
  EXPECT_FLOAT_EQ(at_caret->left(), f.field().cursor_bounds(win)->left());
  const std::optional<Bounds> range = ime->bounds_for_range({0, 2}, win, f.app());
  ASSERT_TRUE(range);
  EXPECT_FLOAT_EQ(range->size.width, 2 * kAdvance);
  ime->replace_and_mark_text_in_range(std::nullopt, "ni", std::nullopt, win, f.app());
  EXPECT_EQ(f.field().text(), "abcni");
  ime->replace_text_in_range(std::nullopt, "\xE4\xBD\xA0", win, f.app());
  EXPECT_EQ(f.field().text(), "abc\xE4\xBD\xA0");
}

struct OpenFinder {
  static constexpr std::string_view kName = "test::OpenFinder";
};

// A root that shows a field until told not to, and tracks a focus of its own or none.
struct Shell {
  Entity<TextField> field;
  bool show_field = true;
  std::optional<FocusHandle> root_focus;
  int finders = 0;

  AnyElement render(Window&, Context<Shell>& cx) {
    Div root = div().id("shell").size_full().key_context("Shell").on_action<OpenFinder>(
        [weak = cx.weak_entity()](const OpenFinder&, Window&, App& app) {
          (void)weak.update(app, [](Shell& s, Context<Shell>&) { ++s.finders; });
        });
    if (root_focus) root.track_focus(*root_focus);
    if (show_field) root.child(div().w(px(200)).child(view(field)));
    return root;
  }
};

// Removing the focused field hands the keys back to the root: to the focus the root tracks, or
// to none when it tracks none (then the window's handlers act); the observers hear of it once.
TEST(TextField, RemovingTheFocusedFieldReturnsTheKeysToTheRoot) {
  for (const bool root_tracks_focus : {true, false}) {
    SCOPED_TRACE(root_tracks_focus);
    HeadlessApp h;
    init(h.app());
    h.app().keymap().add(*KeyBinding::make("ctrl-k", OpenFinder{}));
    h.app().keymap().add(*KeyBinding::make("ctrl-k", OpenFinder{}, "Shell"));
    Entity<Shell> shell;
    HeadlessWindow w = h.open_window<Shell>({400, 300}, [&](Window&, App& app) {
      shell = app.new_entity<Shell>([&](Context<Shell>&) {
        Shell s;
        s.field = app.new_entity<TextField>(
            [](Context<TextField>& fcx) { return TextField(fcx, TextFieldOptions{}); });
        if (root_tracks_focus) s.root_focus = app.focus_handle();
        return s;
      });
      return shell;
    });
    ASSERT_TRUE(w.click("text-field"));
    w.type("ab");
    const FocusId field_focus = *w.window().focused();
    int changes = 0, by_window = 0;
    w.window().on_focus_changed([&](Window&, App&) { ++changes; });
    w.window().on_action<OpenFinder>([&](const OpenFinder&, Window&, App&) { ++by_window; });

    shell.update(h.app(), [](Shell& s, Context<Shell>& cx) {
      s.show_field = false;
      cx.notify();
    });
    w.draw();
    EXPECT_FALSE(w.find("text-field").has_value());
    EXPECT_EQ(changes, 1);
    const Shell& s = shell.read(h.app());
    if (root_tracks_focus) {
      EXPECT_EQ(w.window().focused(), s.root_focus->id());
    } else {
      EXPECT_FALSE(w.window().focused().has_value());
    }
    EXPECT_NE(w.window().focused(), field_focus);
    w.draw();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(w.key_down("ctrl-k"));
    // The root's own binding and handler with its focus, the window's without.
    EXPECT_EQ(shell.read(h.app()).finders, root_tracks_focus ? 1 : 0);
    EXPECT_EQ(by_window, root_tracks_focus ? 0 : 1);
    EXPECT_EQ(shell.read(h.app()).field.read(h.app()).text(), "ab");
  }
}

// A field without its frame, for a box that draws its own: no border, ground or padding of its
// own, focused or not, and its text starts at its edge; the framed field keeps all three.
TEST(TextField, AnUnframedFieldDrawsNoBoxOfItsOwn) {
  for (const bool framed : {true, false}) {
    TextFieldOptions options;
    options.framed = framed;
    Fixture f(options);
    f.w->type("ab");
    const Bounds b = f.w->find("text-field")->bounds;
    bool box = false;
    for (const Primitive& p : f.w->display_list().primitives) {
      const auto* q = std::get_if<QuadPrim>(&p);
      if (q != nullptr && q->bounds == b && (q->border_widths.top > 0 || q->background.a > 0))
        box = true;
    }
    EXPECT_EQ(box, framed);
    std::optional<float> text_x;
    for (const Primitive& p : f.w->display_list().primitives) {
      const auto* run = std::get_if<TextRunPrim>(&p);
      if (run != nullptr && run->text == "ab") text_x = run->origin.x;
    }
    ASSERT_TRUE(text_x);
    EXPECT_FLOAT_EQ(*text_x - b.left(), framed ? 7 : 0);
  }
}

// The text system of the fixture, counting the layouts made at a finite width.
class CountingTextSystem final : public TextSystem {
 public:
  std::size_t bounded = 0;
  IntrinsicWidths intrinsic_widths(const FontSpec& f, std::string_view t) override {
    return fixed_.intrinsic_widths(f, t);
  }
  void layout_lines(const FontSpec& f, std::string_view t, float w, LineWrap wrap,
                    std::vector<TextLine>& out) override {
    if (std::isfinite(w)) ++bounded;
    fixed_.layout_lines(f, t, w, wrap, out);
  }
  std::optional<std::uint32_t> index_for_x(const FontSpec& f, std::string_view l,
                                           float x) override {
    return fixed_.index_for_x(f, l, x);
  }
  std::uint32_t closest_index_for_x(const FontSpec& f, std::string_view l, float x) override {
    return fixed_.closest_index_for_x(f, l, x);
  }
  float x_for_index(const FontSpec& f, std::string_view l, std::uint32_t i) override {
    return fixed_.x_for_index(f, l, i);
  }
  void shape_runs(const FontSpec& f, std::string_view l, std::span<const TextRun> runs,
                  std::vector<ShapedRun>& out) override {
    fixed_.shape_runs(f, l, runs, out);
  }
  std::vector<std::string> font_families() override { return fixed_.font_families(); }

 private:
  FixedAdvanceTextSystem fixed_;
};

// The layout sizes a text area at several widths while it places it (a long paste's widest
// line sets one of them): lines that fit are one row at each of them without being broken
// again, and only a line wider than the width is.
TEST(TextField, OnlyALineWiderThanTheAreaIsBrokenAtItsWidth) {
  CountingTextSystem ts;
  const FontSpec font{"", 16, 400, false};
  const std::string text = "short\n  indented two\n\n" + std::string(30, 'x');
  for (const float width : {200.0f, 208.0f, 216.0f}) {
    SCOPED_TRACE(width);
    ts.bounded = 0;
    std::vector<detail::FieldLine> lines;
    detail::break_field_lines(ts, font, text, width, lines);
    EXPECT_EQ(ts.bounded, 1u);
    ASSERT_EQ(lines.size(), 5u);  // the 240 px line in two rows
    EXPECT_EQ(lines[0].start, 0u);
    EXPECT_EQ(lines[0].end, 5u);
    EXPECT_EQ(lines[1].start, 6u);
    EXPECT_EQ(lines[1].end, 20u);
    EXPECT_EQ(lines[2].start, lines[2].end);
    EXPECT_EQ(lines[3].start, 22u);
    EXPECT_EQ(lines[4].end, text.size());
  }
}

}  // namespace
}  // namespace marvek::ui::kit
