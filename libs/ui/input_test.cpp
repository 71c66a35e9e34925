/*
 * Checks keystroke parsing and matching, and the line breaking of the fixed-advance text system.
 * The keystroke cases run from a table through parse and back through text(). The layout test
 * reuses one vector of lines and one font, at 8 px a glyph, so each expected width is a glyph
 * count times 8.
 */
#include "ui/input.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "ui/text_system.hpp"

namespace marvek::ui {
namespace {

TEST(Keystroke, ParsesTheBindingNotation) {
  struct Case {
    const char* text;
    bool ok;
    // Failing rows give only the text and false; the remaining fields keep defaults that are not
    // read for them.
    bool ctrl = false, alt = false, shift = false, super = false;
    const char* key = "";
  };
  const Case cases[] = {
      {"ctrl-shift-f", true, true, false, true, false, "f"},
      {"ctrl--", true, true, false, false, false, "-"},
      {"-", true, false, false, false, false, "-"},
      {"ctrl-=", true, true, false, false, false, "="},
      {"ctrl-+", true, true, false, false, false, "+"},
      {"super-alt-pageup", true, false, true, false, true, "pageup"},
      {"enter", true, false, false, false, false, "enter"},
      {"ctrl-", false},
      {"", false},
      {"hyper-a", false},
      {"ctrl-ctrl-a", false},
      {"ctrl--a", false},
      {"a b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto k = Keystroke::parse(c.text);
    // ASSERT leaves the test on a mismatch, so the code below never reads a value or an error that
    // is not there.
    ASSERT_EQ(k.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(k.error().kind(), UiError::Kind::InvalidKeystroke);
      EXPECT_EQ(k.error().message(), fmt::format("invalid keystroke \"{}\"", c.text));
      continue;
    }
    EXPECT_EQ(k->modifiers.control, c.ctrl);
    EXPECT_EQ(k->modifiers.alt, c.alt);
    EXPECT_EQ(k->modifiers.shift, c.shift);
    EXPECT_EQ(k->modifiers.super, c.super);
    EXPECT_EQ(k->key, c.key);
    // The round trip compares the key alone, not the modifiers.
    EXPECT_EQ(Keystroke::parse(k->text())->key, k->key);
  }
}

TEST(Keystroke, MatchesLettersWithoutCaseButModifiersExactly) {
  const Keystroke binding = *Keystroke::parse("ctrl-m");
  EXPECT_TRUE(Keystroke::parse("ctrl-M")->matches(binding));
  EXPECT_FALSE(Keystroke::parse("ctrl-shift-m")->matches(binding));
  EXPECT_FALSE(Keystroke::parse("m")->matches(binding));
}

TEST(FixedAdvanceText, BreaksAtSpacesAndCutsWithAnEllipsis) {
  FixedAdvanceTextSystem ts;
  const FontSpec font{{}, 16, 400, false};  // 8 px a glyph
  std::vector<TextLine> lines;
  // Lines hold offsets into the text that was laid out, so the argument must be that same string.
  auto texts = [&](std::string_view s) {
    std::vector<std::string> out;
    for (const TextLine& l : lines)
      out.push_back(std::string(s.substr(l.begin, l.end - l.begin)) + (l.ellipsis ? "…" : ""));
    return out;
  };
  const std::string_view s = "the quick  brown fox";
  // Ten glyphs fit in 80 px. "the quick" takes nine, which gives 72, and the two spaces at the
  // break belong to neither line.
  ts.layout_lines(font, s, 80, LineWrap::Words, lines);
  EXPECT_EQ(texts(s), (std::vector<std::string>{"the quick", "brown fox"}));
  EXPECT_EQ(lines[0].width, 72);
  ts.layout_lines(font, "averylongword x", 40, LineWrap::Words, lines);  // the word overflows
  // Each call replaces the earlier lines. The 13-letter word stays whole at 13 * 8 = 104, though
  // only 40 is available.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].width, 104);
  // Breaking words, a word wider than the line breaks between its characters; what fits stays
  // on its line.
  const std::string_view long_word = "averylongword x";
  ts.layout_lines(font, long_word, 40, LineWrap::BreakWords, lines);
  // Five glyphs fit, and the remainder "ord" leaves just enough room for " x".
  EXPECT_EQ(texts(long_word), (std::vector<std::string>{"avery", "longw", "ord x"}));
  EXPECT_EQ(lines[0].width, 40);
  EXPECT_EQ(lines[2].width, 40);
  const std::string_view after = "ab cdefghijkl";
  ts.layout_lines(font, after, 40, LineWrap::BreakWords, lines);
  // The long word starts on a new line instead of filling the three places left after "ab".
  EXPECT_EQ(texts(after), (std::vector<std::string>{"ab", "cdefg", "hijkl"}));
  const std::string_view wide = "ééé";  // two-byte code points stay whole
  ts.layout_lines(font, wide, 8, LineWrap::BreakWords, lines);
  EXPECT_EQ(texts(wide), (std::vector<std::string>{"é", "é", "é"}));
  ts.layout_lines(font, "abc", 0, LineWrap::BreakWords, lines);  // no room at all: one character a line
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(ts.intrinsic_widths(font, long_word).min_content, 104);  // still counted whole
  // Preformatted text keeps each line's indentation, also when it wraps.
  const std::string_view code = "if x:\n    go()\n  a bb";
  ts.layout_lines(font, code, 1000, LineWrap::Preformatted, lines);
  EXPECT_EQ(texts(code), (std::vector<std::string>{"if x:", "    go()", "  a bb"}));
  EXPECT_EQ(lines[1].width, 64);
  ts.layout_lines(font, code, 32, LineWrap::Preformatted, lines);
  // Four glyphs fit: the indentation of "    go()" fills a line by itself, while "  a" keeps its
  // two spaces and pushes "bb" to the next line.
  EXPECT_EQ(texts(code), (std::vector<std::string>{"if", "x:", "    ", "go()", "  a", "bb"}));
  ts.layout_lines(font, code, 1000, LineWrap::Words, lines);
  // With word wrapping the same line loses its indentation.
  EXPECT_EQ(texts(code)[1], "go()");
  // Its widest line counts the indentation; other wraps count the words alone.
  EXPECT_EQ(wrapped_intrinsic_widths(ts, font, code, LineWrap::Preformatted, lines).max_content, 64);
  // The widest line is now "if x:", five glyphs, where the indented "    go()" counted eight
  // above.
  EXPECT_EQ(wrapped_intrinsic_widths(ts, font, code, LineWrap::Words, lines).max_content, 40);
  ts.layout_lines(font, "one\n\ntwo", 1000, LineWrap::Words, lines);
  // The blank line between the two newlines counts as a line.
  EXPECT_EQ(lines.size(), 3u);
  ts.layout_lines(font, s, 48, LineWrap::Ellipsis, lines);
  // Six glyphs fit in 48 px, and the ellipsis takes one of them, which leaves five for the text.
  EXPECT_EQ(texts(s), (std::vector<std::string>{"the q…"}));
  EXPECT_EQ(lines[0].width, 48);
  const IntrinsicWidths iw = ts.intrinsic_widths(font, "a longest\nword");
  // The minimum is the longest word, "longest", at 7 * 8. The maximum is the longest line, "a
  // longest", at 9 * 8, because the newline ends it.
  EXPECT_EQ(iw.min_content, 56);
  EXPECT_EQ(iw.max_content, 72);
  ts.layout_lines(font, "", 100, LineWrap::Words, lines);
  // Empty text gives no lines at all, unlike a blank line within a text.
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace marvek::ui
