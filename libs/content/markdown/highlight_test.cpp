#include "content/markdown/highlight.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "content/highlight/testing.hpp"
#include "content/markdown/render.hpp"

namespace marvek::content::markdown {
namespace {

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kForeground{0xC0, 0xC5, 0xCE, 0xFF};
constexpr Rgba kComment{0x65, 0x73, 0x7E, 0xFF};
constexpr Rgba kString{0xA3, 0xBE, 0x8C, 0xFF};
constexpr Rgba kKeyword{0xB4, 0x8E, 0xAD, 0xFF};

HighlightCell& builtin() {
  static HighlightCell cell;
  return cell;
}

block::Code code(std::optional<std::string> language, std::string_view text,
                 HighlightCell& cell = builtin()) {
  auto b = highlight_code(cell, std::move(language), text);
  EXPECT_TRUE(b.has_value()) << b.error().debug();
  return b ? std::get<block::Code>(*b) : block::Code{};
}

std::string joined(const block::Code& c) {
  std::string out;
  for (const auto& r : c.runs) out += r.text;
  return out;
}

// The colour of the first run whose text is `text`.
std::optional<Rgba> colour_of(const block::Code& c, std::string_view text) {
  for (const auto& r : c.runs) {
    if (r.text == text) return r.foreground;
  }
  return std::nullopt;
}

TEST(HighlightCode, SyntaxSelection) {
  const auto& set = builtin().get().value()->syntaxes.set();
  const struct {
    std::optional<std::string> token;
    const char* syntax;
  } cases[] = {
      {"py", "Python"},
      {"PY", "Python"},
      {"Py", "Python"},
      {"python", "Python"},
      {"h", "Objective-C"},
      {"cpp", "C++"},
      {"c", "C"},
      {"Haskell", "Haskell"},
      {"perl", "Perl"},
      {"rs", "Rust"},
      {"foo", "Plain Text"},
      {std::nullopt, "Plain Text"},
      {"", "Plain Text"},
      {"sh", "Bourne Again Shell (bash)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_syntax(set, c.token).name, c.syntax) << c.token.value_or("(none)");
  }
}

TEST(HighlightCode, RunsCoverTheCodeExactly) {
  const auto ab = code("foo", "a\nb");
  EXPECT_EQ(ab.language, "foo");
  ASSERT_EQ(ab.runs.size(), 2u);
  EXPECT_EQ(ab.runs[0].text, "a\n");
  EXPECT_EQ(ab.runs[1].text, "b");
  EXPECT_EQ(ab.runs[0].foreground, kForeground);

  const auto empty = code("py", "");
  EXPECT_EQ(empty.language, "py");
  EXPECT_TRUE(empty.runs.empty());

  for (const char* lang : {"py", "cpp", "rs", "sh", "html", "js", "rb", "md", "sql"}) {
    const std::string text = "x = \"a\\\"b\" /* c\r\n d */ # e\n\n<p>'q'</p> `f` -- g\n  é 1.5e3";
    EXPECT_EQ(joined(code(lang, text)), text) << lang;
  }
}

TEST(HighlightCode, KeywordsStringsAndCommentsGetThePaletteColours) {
  const struct {
    const char* lang;
    std::string text;
    const char* keyword;
    const char* string;
    const char* comment;
  } cases[] = {
      {"py", "def f():\n    return 'hi'  # note\n", "def", "hi", " note"},
      {"cpp", "/* note */\nint main() { return sizeof \"hi\"; }\n", "return", "hi", " note "},
      {"rs", "fn main() { let s = \"hi\"; } // note\n", "let", "hi", " note"},
  };
  for (const auto& c : cases) {
    const auto block = code(c.lang, c.text);
    EXPECT_EQ(colour_of(block, c.keyword), kKeyword) << c.lang;
    EXPECT_EQ(colour_of(block, c.string), kString) << c.lang;
    EXPECT_EQ(colour_of(block, c.comment), kComment) << c.lang;
  }
}

TEST(HighlightCode, StateCarriesAcrossLines) {
  const auto py = code("py", "s = \"\"\"one\ntwo\"\"\"\nx = 1\n");
  EXPECT_EQ(colour_of(py, "two"), kString);
  EXPECT_EQ(colour_of(py, "x = "), kForeground);
  // Rust's raw strings end only at as many hashes as they opened with.
  const auto rs = code("rs", "let s = r##\"a\"#b\"##; // c\n");
  EXPECT_EQ(colour_of(rs, "a\"#b"), kString);
  EXPECT_EQ(colour_of(rs, " c"), kComment);
}

// A substitution's two halves are once-only children: found again, the first half ran on and
// the rest of the block was drawn as the pattern.
TEST(HighlightCode, APerlSubstitutionEndsAfterItsFlags) {
  const auto perl = code("pl", "$s =~ s/foo/bar/g;\nmy $y = 1;\n");
  EXPECT_EQ(colour_of(perl, "bar"), colour_of(perl, "foo"));
  EXPECT_EQ(colour_of(perl, "my"), kKeyword);
  EXPECT_EQ(colour_of(perl, ";"), kForeground);
}

// JavaScript's statements end, with an empty match, before the next token, which their
// children must take first: the end won, and a function declaration went by as plain letters.
TEST(HighlightCode, AnEmptyEndGivesWayToAChildAtItsPlace) {
  const auto js = code("js", "function f(x) { return 1; }\n");
  EXPECT_EQ(colour_of(js, "function"), kKeyword);
  EXPECT_EQ(colour_of(js, "return"), kKeyword);
  const auto sh = code("sh", "for f in *.txt; do echo; done\n");
  EXPECT_EQ(colour_of(sh, "in"), kKeyword);
}

// JavaScript's expressions hold expressions again (calls, groups): the data builder read the
// inner one as empty, and strings, numbers, patterns and templates went by as plain letters.
TEST(HighlightCode, JavaScriptLiteralsGetTheirColours) {
  const auto js = code("js", "let r = /ab+c/g, t = `a ${x}`;\nf(\"hi\" + 42, null);\n");
  EXPECT_EQ(colour_of(js, "hi"), kString);
  EXPECT_EQ(colour_of(js, "ab+c"), kString);
  EXPECT_EQ(colour_of(js, "a "), kString);
  EXPECT_NE(colour_of(js, "42"), kForeground);
  EXPECT_EQ(colour_of(js, "42"), colour_of(js, "null"));
  // Nested operators end a dozen contexts at one ")": that run of empty ends is no circle, and
  // the rest of the line lost its colours.
  const auto nested = code("js", "if (a < b && c > d) { alert('hi'); }\n");
  EXPECT_EQ(colour_of(nested, "hi"), kString);
  // JSON's values are read by the same kind of grammar.
  const auto json = code("json", "{\"a\": [1, true]}\n");
  EXPECT_NE(colour_of(json, "1"), kForeground);
  EXPECT_EQ(colour_of(json, "1"), colour_of(json, "true"));
}

// JSON's array items end, with an empty match, before "]": the catch-all for stray characters
// gives way to that end and must not take the "]", which was drawn as an error, and the next key
// as a string.
TEST(HighlightCode, AChildThatGivesWayToItsParentsEndDoesNotTakeAnEmptyEndsPlace) {
  const auto json = code("json", "{\"a\": [1, 2], \"b\": 3}\n");
  EXPECT_EQ(colour_of(json, "]"), kForeground);
  EXPECT_EQ(colour_of(json, "}"), kForeground);
  EXPECT_EQ(colour_of(json, "b"), colour_of(json, "a"));
  EXPECT_NE(colour_of(json, "b"), kString);
}

// Diff's line styles map to no default class; added and removed lines were one colour.
TEST(HighlightCode, AddedAndRemovedLinesOfADiffDiffer) {
  const auto diff = code("diff", "@@ -1 +1 @@\n-old\n+new\n ctx\n");
  ASSERT_TRUE(colour_of(diff, "-old") && colour_of(diff, "+new"));
  EXPECT_NE(colour_of(diff, "-old"), colour_of(diff, "+new"));
  EXPECT_NE(colour_of(diff, "-old"), kForeground);
  EXPECT_NE(colour_of(diff, "+new"), kForeground);
  EXPECT_EQ(colour_of(diff, " ctx"), kForeground);
}

// An html attribute's quoted value ends the attribute with it: everything after the first one
// was shown as the value.
TEST(HighlightCode, AQuotedValueEndsItsAttribute) {
  const auto html = code("html", "<p class=\"a\" id=\"b\">t</p>\n<b>z</b>\n");
  EXPECT_EQ(colour_of(html, "a"), kString);
  EXPECT_EQ(colour_of(html, "b"), kString);
  EXPECT_EQ(colour_of(html, "id="), colour_of(html, "class="));
  EXPECT_EQ(colour_of(html, "t"), kForeground);
  EXPECT_EQ(colour_of(html, "<b"), colour_of(html, "<p"));
  EXPECT_EQ(colour_of(html, "z"), kForeground);
  // A value left open at the line's end ends there, with its attribute.
  const auto open = code("html", "<p class=\"a\nb>z\n");
  EXPECT_EQ(colour_of(open, "z"), kForeground);
}

TEST(HighlightCell, LoadsOnceAndOnlyForCode) {
  HighlightCell cell;
  auto doc = render(cell, "no code here, `inline` is not a block");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(cell.loads(), 0u);
  EXPECT_EQ(cell.loaded(), nullptr);
  ASSERT_TRUE(render(cell, "```py\nx\n```\n\n```rs\ny\n```").has_value());
  ASSERT_TRUE(render(cell, "```c\nz\n```").has_value());
  EXPECT_EQ(cell.loads(), 1u);
}

TEST(HighlightCell, BrokenDataFailsOnlyMessagesWithCode) {
  const Bytes theme = highlight::write_theme_collection({highlight::testing::test_theme()});
  const Bytes syntaxes = highlight::write_syntax_dump(highlight::testing::toy_set());
  const Bytes cut(syntaxes.begin(), syntaxes.begin() + 40);
  const Bytes no_theme = highlight::write_theme_collection({});
  const std::string with_code = "```toy\nkw\n```";
  {
    HighlightCell cell(HighlightData{cut, theme});
    EXPECT_TRUE(render(cell, "plain *text*").has_value());
    EXPECT_EQ(render(cell, with_code).error(), ContentError::invalid_syntaxes());
    EXPECT_EQ(cell.loaded(), nullptr);
  }
  {
    HighlightCell cell(HighlightData{syntaxes, no_theme});
    EXPECT_EQ(render(cell, with_code).error(), ContentError::missing_theme());
    EXPECT_EQ(cell.loaded(), nullptr);
  }
  {
    // A set that lacks a pattern the grammar uses is invalid too.
    auto broken = highlight::testing::toy_set();
    broken.patterns[0] = "(";
    const Bytes bad = highlight::write_syntax_dump(broken);
    HighlightCell cell(HighlightData{bad, theme});
    EXPECT_EQ(render(cell, with_code).error(), ContentError::invalid_syntaxes());
  }
  HighlightCell good(HighlightData{syntaxes, theme});
  const auto doc = render(good, with_code);
  ASSERT_TRUE(doc.has_value());
  const auto& block = std::get<block::Code>(doc->blocks.at(0));
  EXPECT_EQ(block.runs.at(0).foreground, kKeyword);
}

TEST(HighlightCell, RunawayLineRendersPlain) {
  const Bytes theme = highlight::write_theme_collection({highlight::testing::test_theme()});
  const Bytes syntaxes = highlight::write_syntax_dump(highlight::testing::toy_set());
  HighlightCell cell(HighlightData{syntaxes, theme});
  const std::string hostile = std::string(kContentLimit - 32, 'a') + "!b";
  const auto doc = render(cell, "```toy\n" + hostile + "\nkw\n```");
  ASSERT_TRUE(doc.has_value());
  const auto& block = std::get<block::Code>(doc->blocks.at(0));
  ASSERT_EQ(block.runs.size(), 3u);
  EXPECT_EQ(block.runs[0], (CodeRun{hostile + "\n", kForeground, false, false}));
  EXPECT_EQ(block.runs[1].foreground, kKeyword);
}

TEST(HighlightCode, InvalidUtf8IsShownAsTyped) {
  const auto c = code("py", "x = '\xC3'\n");
  EXPECT_EQ(joined(c), "x = '\xC3'\n");
  EXPECT_EQ(c.runs.size(), 1u);
}

}  // namespace
}  // namespace marvek::content::markdown
