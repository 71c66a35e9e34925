#include "ui/text/text_model.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek::ui {
namespace {

using Dir = TextModel::Direction;
using Unit = TextModel::Unit;

// "|" marks the caret in the texts of these tables.
TextModel at_caret(std::string_view marked) {
  const std::size_t caret = marked.find('|');
  std::string text(marked.substr(0, caret));
  text += marked.substr(caret + 1);
  TextModel m(text);
  m.move_to(static_cast<std::uint32_t>(caret));
  return m;
}

std::string with_caret(const TextModel& m) {
  std::string out = m.text();
  out.insert(m.head(), "|");
  return out;
}

TEST(TextModel, WordDeletionStopsAtWordsPunctuationAndLineEnds) {
  struct Case {
    std::string_view before;
    bool backward;
    std::string_view after;
  };
  const Case cases[] = {
      {"foo_bar baz|", true, "foo_bar |"},
      {"foo_bar |", true, "|"},
      {"foo_bar| baz", true, "| baz"},
      {"foo_b|ar baz", true, "|ar baz"},
      {"call(x, y).|", true, "call(x, y|"},
      {"a -- |b", true, "a |b"},
      {"one\n|two", true, "one|two"},
      {"one\n   |two", true, "one\n|two"},
      {"|foo_bar baz", false, "| baz"},
      {"foo_bar| baz", false, "foo_bar|"},
      {"x|...y", false, "x|y"},
      {"one|\ntwo", false, "one|two"},
      {"one|   \ntwo", false, "one|\ntwo"},
      {"end|", false, "end|"},
      {"|", true, "|"},
      // A run of white space made of several pieces (tabs) is skipped as one.
      {"foo\t\t|", true, "|"},
      {"foo \t|", true, "|"},
      {"|\t\tfoo", false, "|"},
      {"one\n\t \t|two", true, "one\n|two"},
  };
  for (const Case& c : cases) {
    TextModel m = at_caret(c.before);
    if (c.backward) {
      m.delete_to_previous_word_start();
    } else {
      m.delete_to_next_word_end();
    }
    EXPECT_EQ(with_caret(m), c.after) << c.before;
  }
  // With a selection, both delete the selection only.
  TextModel m("foo bar baz");
  m.select(4, 7);
  EXPECT_TRUE(m.delete_to_next_word_end());
  EXPECT_EQ(m.text(), "foo  baz");
}

TEST(TextModel, ClustersMoveAndDeleteAsOne) {
  const std::string zwj_family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string e_acute = "e\xCC\x81";
  TextModel m("a" + zwj_family + e_acute + "b");
  const auto f = static_cast<std::uint32_t>(zwj_family.size());
  m.move(Unit::Document, Dir::Backward, false);
  std::vector<std::uint32_t> stops;
  for (int i = 0; i < 5; ++i) {
    m.move(Unit::Character, Dir::Forward, false);
    stops.push_back(m.head());
  }
  EXPECT_EQ(stops, (std::vector<std::uint32_t>{1, 1 + f, 1 + f + 3, 2 + f + 3, 2 + f + 3}));
  // An offset inside a cluster moves back to its start.
  m.select(3, 1 + f + 1);
  EXPECT_EQ(m.anchor(), 1u);
  EXPECT_EQ(m.head(), 1 + f);
  m.move_to(1 + f + 3);
  EXPECT_TRUE(m.backspace());
  EXPECT_EQ(m.text(), "a" + zwj_family + "b");
  m.move_to(1);
  EXPECT_TRUE(m.delete_forward());
  EXPECT_EQ(m.text(), "ab");
}

TEST(TextModel, MovesByLineKeepTheColumnAndExtendTheSelection) {
  TextModel m = at_caret("abc|def\nx\nlonger line");
  m.move(Unit::Line, Dir::Forward, false);
  EXPECT_EQ(m.head(), 8u);  // end of "x"
  m.move(Unit::Line, Dir::Forward, true);
  EXPECT_EQ(m.head(), 12u);  // column 3 again
  EXPECT_EQ(m.anchor(), 8u);
  EXPECT_EQ(m.selected_text(), "\nlon");
  m.move(Unit::Character, Dir::Backward, false);  // collapses to the start
  EXPECT_EQ(m.head(), 8u);
  m.move(Unit::LineBoundary, Dir::Backward, false);
  EXPECT_EQ(m.head(), 7u);
  m.move(Unit::Line, Dir::Backward, false);
  EXPECT_EQ(m.head(), 0u);
  m.move(Unit::Line, Dir::Backward, false);
  EXPECT_EQ(m.head(), 0u);
  m.move(Unit::Word, Dir::Forward, true);
  EXPECT_EQ(m.selected_text(), "abcdef");
  m.move(Unit::Document, Dir::Forward, false);
  EXPECT_EQ(m.head(), m.text().size());
  EXPECT_FALSE(m.has_selection());
}

TEST(TextModel, MaskedOffsetsMapBothWaysAndNothingIsCopied) {
  const std::string text = "p\xC3\xA4ss";  // "päss"
  TextModel m(text, {.masked = true});
  EXPECT_EQ(m.display_text(), "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(m.to_display(3), 6u);  // after "pä": two masks
  EXPECT_EQ(m.to_display(2), 3u);  // inside "ä": from its start
  EXPECT_EQ(m.from_display(6), 3u);
  EXPECT_EQ(m.from_display(7), 3u);  // inside a mask
  EXPECT_EQ(m.from_display(99), 5u);
  m.select_all();
  EXPECT_EQ(m.copy(), std::nullopt);
  EXPECT_EQ(m.cut(), std::nullopt);
  EXPECT_EQ(m.text(), text);
  // The hidden text has no words to show: word moves and deletions go to either end.
  TextModel pw("ab cd-ef", {.masked = true});
  pw.move_to(4);
  pw.move(Unit::Word, Dir::Backward, false);
  EXPECT_EQ(pw.head(), 0u);
  pw.move(Unit::Word, Dir::Forward, true);
  EXPECT_EQ(pw.selection(), (TextRange{0, 8}));
  pw.move_to(4);
  EXPECT_TRUE(pw.delete_to_next_word_end());
  EXPECT_EQ(pw.text(), "ab c");
  EXPECT_TRUE(pw.delete_to_previous_word_start());
  EXPECT_EQ(pw.text(), "");
}

TEST(TextModel, MasksFollowEveryChangeOfTheHiddenText) {
  TextModel m("ab", {.masked = true});
  EXPECT_EQ(m.to_display(2), 6u);
  // The other model stands at the same revision with another text.
  TextModel other("wxyz", {.masked = true});
  ASSERT_EQ(other.revision(), m.revision());
  m = std::move(other);
  EXPECT_EQ(m.display_text(), "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(m.to_display(4), 12u);
  EXPECT_TRUE(m.insert("e\xCC\x81"));  // one grapheme of three bytes
  EXPECT_EQ(m.display_text(), "\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(m.from_display(15), 7u);
  EXPECT_TRUE(m.backspace());  // the whole grapheme
  EXPECT_EQ(m.display_text(), "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(m.from_display(99), 4u);
}

TEST(TextModel, Utf16OffsetsAroundANonBmpCharacter) {
  const std::string clip = "\xF0\x9F\x93\x8E";  // U+1F4CE: two UTF-16 units, four bytes
  TextModel m("a" + clip + "b");
  struct Case {
    std::uint32_t byte;
    std::uint32_t utf16;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{5, 3}, Case{6, 4}}) {
    EXPECT_EQ(m.to_utf16(c.byte), c.utf16);
    EXPECT_EQ(m.from_utf16(c.utf16), c.byte);
  }
  EXPECT_EQ(m.to_utf16(3), 1u);    // inside the character: its start
  EXPECT_EQ(m.from_utf16(2), 1u);  // between the surrogates: the character's start
  EXPECT_EQ(m.from_utf16(99), 6u);
  EXPECT_EQ(m.to_utf16(99), 4u);
  EXPECT_EQ(m.from_utf16(Utf16Range{3, 1}), (TextRange{1, 5}));
}

TEST(TextModel, PreeditIsMarkedThenCommittedOverTheMarkedRange) {
  TextModel m = at_caret("ab|c");
  ASSERT_TRUE(m.set_marked_text(std::nullopt, "n", std::nullopt));
  ASSERT_TRUE(m.set_marked_text(std::nullopt, "ni", TextRange{2, 2}));
  EXPECT_EQ(m.text(), "abnic");
  EXPECT_EQ(m.marked_range(), (TextRange{2, 4}));
  EXPECT_EQ(m.head(), 4u);
  ASSERT_TRUE(m.commit_text(std::nullopt, "\xE4\xBD\xA0"));  // 你
  EXPECT_EQ(m.text(),
            "ab\xE4\xBD\xA0"
            "c");
  EXPECT_EQ(m.marked_range(), std::nullopt);
  EXPECT_EQ(m.head(), 5u);
  // Typing over a marking replaces it too; an empty preedit ends it.
  m.set_marked_text(std::nullopt, "x", std::nullopt);
  m.set_marked_text(std::nullopt, "", std::nullopt);
  EXPECT_EQ(m.marked_range(), std::nullopt);
  EXPECT_EQ(m.text(),
            "ab\xE4\xBD\xA0"
            "c");
}

TEST(TextModel, SingleLineAndReadOnlyModes) {
  TextModel line("", {.single_line = true});
  EXPECT_TRUE(line.paste("a\nb\r\nc\rd"));
  EXPECT_EQ(line.text(), "a b c d");
  // Every other line break is a space too: U+2028, U+2029 and U+0085.
  line.set_text("");
  EXPECT_TRUE(line.paste("a\u2028b\u2029c\u0085d"));
  EXPECT_EQ(line.text(), "a b c d");
  line.set_text("x\ny");
  EXPECT_EQ(line.text(), "x y");
  TextModel multi("p\nq");
  multi.set_single_line(true);
  EXPECT_EQ(multi.text(), "p q");
  TextModel separated("p\u2028q");
  separated.set_single_line(true);
  EXPECT_EQ(separated.text(), "p q");
  // A text area keeps line feeds only: each CRLF and lone CR becomes one.
  TextModel area;
  EXPECT_TRUE(area.paste("x\ry\r\nz"));
  EXPECT_EQ(area.text(), "x\ny\nz");
  EXPECT_EQ(area.head(), 5u);

  TextModel ro("keep this", {.read_only = true});
  ro.select(0, 4);
  EXPECT_EQ(ro.copy(), "keep");
  EXPECT_FALSE(ro.insert("x"));
  EXPECT_FALSE(ro.paste("x"));
  EXPECT_FALSE(ro.backspace());
  EXPECT_FALSE(ro.delete_to_previous_word_start());
  EXPECT_EQ(ro.cut(), std::nullopt);
  EXPECT_FALSE(ro.set_marked_text(std::nullopt, "x", std::nullopt));
  EXPECT_EQ(ro.text(), "keep this");
  const std::uint64_t before = ro.revision();
  ro.set_text("changed by the program");
  EXPECT_NE(ro.revision(), before);
}

// Undo goes back a step at a time: a run of typing up to a word's end, a run of deleting at
// the caret, or one paste, cut or other edit; redo goes forward again until the next edit.
TEST(TextModel, UndoAndRedoStepThroughTheEdits) {
  TextModel m;
  for (const char c : std::string_view("one two")) m.insert(std::string(1, c));
  EXPECT_EQ(m.text(), "one two");
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), "one");
  EXPECT_EQ(m.head(), 3u);
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), "");
  EXPECT_FALSE(m.undo());
  ASSERT_TRUE(m.redo());
  ASSERT_TRUE(m.redo());
  EXPECT_EQ(m.text(), "one two");
  EXPECT_EQ(m.head(), 7u);
  EXPECT_FALSE(m.redo());

  // Deleting at the caret is one step; a caret move in between starts another.
  m.backspace();
  m.backspace();
  m.move(TextModel::Unit::Character, TextModel::Direction::Backward, false);
  m.delete_forward();
  EXPECT_EQ(m.text(), "one ");
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), "one t");
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), "one two");

  // A paste is a step of its own, and a new edit ends what could be redone.
  m.select_all();
  m.paste("pasted");
  m.insert("!");
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), "pasted");
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), "one two");
  EXPECT_EQ(m.selection(), (TextRange{0, 7}));
  m.insert("x");
  EXPECT_FALSE(m.redo());

  // The program's own text starts a new history.
  m.set_text("draft");
  EXPECT_FALSE(m.undo());
  EXPECT_EQ(m.text(), "draft");
}

TEST(TextModel, UndoKeepsNoPasswordAndChangesNothingReadOnly) {
  TextModel masked(TextModelOptions{true, false, true});
  masked.insert("secret");
  EXPECT_FALSE(masked.undo());
  EXPECT_EQ(masked.text(), "secret");

  TextModel m;
  for (int i = 0; i < 150; ++i) {
    m.insert("w");
    m.move(TextModel::Unit::Character, TextModel::Direction::Forward, false);  // a new step
  }
  int undone = 0;
  while (m.undo()) ++undone;
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(m.text(), std::string(50, 'w'));
  // Long texts keep fewer steps, but always the last.
  TextModel big;
  const std::string chunk(std::size_t{3} << 20, 'x');
  for (int i = 0; i < 5; ++i) big.insert(chunk);
  ASSERT_TRUE(big.undo());
  EXPECT_EQ(big.text().size(), 4 * chunk.size());
  EXPECT_FALSE(big.undo());
  m.set_read_only(true);
  m.set_read_only(false);
  m.insert("z");
  m.set_read_only(true);
  EXPECT_FALSE(m.undo());
  EXPECT_EQ(m.text(), std::string(50, 'w') + "z");
}

}  // namespace
}  // namespace marvek::ui
