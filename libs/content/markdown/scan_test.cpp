/*
 * Runs short messages through scan and checks what a reader would still see, which containers
 * open, and where math and segments lie. The tests share three helpers: run calls scan, visible
 * cuts the elided ranges out of the typed text, and opened picks the containers of one kind from
 * the event list. Expected positions are byte offsets into the message as typed, not into a masked
 * copy. The first group covers quotes, math, masking and range order; the second covers how parsed
 * constructs become markers, levels, segments and links, with their limits.
 */
#include "content/markdown/scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::content::markdown {
namespace {

using markup::Container;

// The text with the elided ranges cut out.
std::string visible(std::string_view text, const MarkdownScan& s) {
  std::string out;
  // Everything before pos has been copied or cut. This needs ranges sorted by start.
  std::size_t pos = 0;
  for (const auto& r : s.elided) {
    if (r.start > pos) out.append(text.substr(pos, r.start - pos));
    // Ranges may overlap or nest, so the position must not move back: after {0, 4} and {2, 3} it
    // stays at 4, where taking r.end would copy byte 3 again.
    pos = std::max(pos, r.end);
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::vector<Container> opened(const MarkdownScan& s, Container::Kind kind) {
  std::vector<Container> out;
  for (const auto& e : s.events) {
    // The container is filled in for Open events only, so the event kind is checked before the
    // container's kind is.
    if (e.event.kind == StructureEvent::Kind::Open && e.event.container.kind == kind) {
      out.push_back(e.event.container);
    }
  }
  return out;
}

// scan reads the tags through a span, and the by-value vector keeps them alive for the whole call.
MarkdownScan run(std::string_view text, std::vector<EmbeddedTag> tags = {}) {
  return scan(text, tags);
}

// ---- the scan ---------------------------------------------------------------------------------

TEST(MarkdownScan, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<EmbeddedTag> tags;
    std::string visible;
    std::size_t quotes;
    std::vector<MathRange> math;
  };
  // The limit counts the bytes between the dollars, so 4096 is the last accepted length and its
  // range is {0, 4098} with both delimiters.
  const std::string formula_4096 = "$" + std::string(4096, 'a') + "$";
  const std::string formula_4097 = "$" + std::string(4097, 'a') + "$";
  // In "> >x" the second marker is glued to x, so the parse sees "%" there and opens one quote,
  // while the visible text still shows the typed ">". A tag strictly within a formula refuses it
  // (position 2 in 0 to 4), but tags at 0 and 4 do not. A lazy line has no marker, so nothing is
  // hidden on it.
  const Case cases[] = {
      {"face stays text", ">_<", {}, ">_<", 0, {}},
      {"glued marker after a quote", "> >x", {}, ">x", 1, {}},
      {"two levels", "> > x", {}, "x", 2, {}},
      {"marker alone opens a quote", ">\n", {}, "\n", 1, {}},
      {"item text starting >x", "- >x", {}, ">x", 0, {}},
      {"blank math is neutralised", "$ $ a$", {}, "$ $ a$", 0, {}},
      {"math", "a $x^2$ b", {}, "a $x^2$ b", 0, {{2, 7, false}}},
      {"display math", "$$x$$", {}, "$$x$$", 0, {{0, 5, true}}},
      {"display line break only", "$$\n$$", {}, "$$\n$$", 0, {}},
      {"dollars in code", "`$x$`", {}, "$x$", 0, {}},
      {"backtick in a candidate", "a $`b`$", {}, "a $b$", 0, {}},
      {"4096 bytes", formula_4096, {}, formula_4096, 0, {{0, 4098, false}}},
      {"4097 bytes", formula_4097, {}, formula_4097, 0, {}},
      {"bare url",
       "see https://x.y/a_b_~~c~~_$d$ ok",
       {},
       "see https://x.y/a_b_~~c~~_$d$ ok",
       0,
       {}},
      {"tag inside", "$ab$", {{2, "b"}}, "$ab$", 0, {}},
      {"tag on the edge", "$ab$", {{0, "b"}, {4, "c"}}, "$ab$", 0, {{0, 4, false}}},
      {"two-line quote", "> a\n> b", {}, "a\nb", 1, {}},
      {"lazy line", "> a\nb", {}, "a\nb", 1, {}},
      {"lazy lines in a deep quote", "> > > a\nb\nc", {}, "a\nb\nc", 3, {}},
      {"nested quotes, lazy lines, then siblings",
       "> > a\nb\n> c\n\n> d\n> > e",
       {},
       "a\nb\nc\n\nd\ne",
       4,
       {}},
      {"blank CRLF line in an item", "- a\r\n\r\n  b", {}, "a\r\n\r\nb", 0, {}},
      {"list continuation", "- a\n  b", {}, "a\nb", 0, {}},
      {"plain text", "just *some* text", {}, "just some text", 0, {}},
  };
  for (const auto& c : cases) {
    const MarkdownScan s = run(c.text, c.tags);
    EXPECT_EQ(visible(c.text, s), c.visible) << c.name;
    EXPECT_EQ(opened(s, Container::Kind::Quote).size(), c.quotes) << c.name;
    EXPECT_EQ(s.math, c.math) << c.name;
  }
}

TEST(MarkdownScan, BareAddressesAreOnePlainStretch) {
  // Underscores, tildes and dollars would each start markup here if the address were not masked
  // before the second parse. A bare address opens no Link container either, so the event list
  // stays empty.
  const std::string text = "go https://x.y/_a_~~b~~$c$ now";
  const MarkdownScan s = run(text);
  EXPECT_TRUE(s.elided.empty());
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.math.empty());
}

TEST(MarkdownScan, AutolinkKeepsDollarsInItsTarget) {
  // The target is masked after its colon so that the dollars form no math, while "https:" is put
  // back so that the parse still sees an autolink.
  const std::string text = "<https://x.y/$a$>";
  const MarkdownScan s = run(text);
  const auto links = opened(s, Container::Kind::Link);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].target, "https://x.y/$a$");
  EXPECT_TRUE(s.math.empty());
  EXPECT_EQ(visible(text, s), "https://x.y/$a$");
}

TEST(MarkdownScan, FencedBlockInAQuoteGetsNoPrefixHiding) {
  // Lines start at 6, 10 and 16. The first two lie inside the code segment's source, so the pass
  // that hides continuation prefixes skips them; at 16 the block is over and "> " goes, as {16,
  // 18}.
  const std::string text = "> ```\n> x\n> ```\n> after";
  const MarkdownScan s = run(text);
  ASSERT_EQ(s.segments.size(), 1u);
  const auto& code = std::get<CodeSegment>(s.segments[0]);
  EXPECT_EQ(code.code, "x\n");  // a closed fence keeps the last line's end
  for (const auto& r : s.elided) {
    EXPECT_FALSE(r.start == 6 || r.start == 10) << r.start;  // the block's inner lines
  }
  // The line after the block loses its marker again.
  bool hid_last = false;
  for (const auto& r : s.elided) hid_last = hid_last || (r.start == 16 && r.end == 18);
  EXPECT_TRUE(hid_last);
}

TEST(MarkdownScan, PlainMessagesComeBackWhole) {
  for (const std::string text :
       {"hello there", "a, b; c: d!", "x\ny\n\nz", "1+1=2 and 3<4", "price 5$ and 6$"}) {
    const MarkdownScan s = run(text);
    // visible can only drop bytes, so equality proves that no non-empty range was elided.
    EXPECT_EQ(visible(text, s), text);
  }
}

TEST(MarkdownScan, EveryRangeLiesWithinTheText) {
  const std::string text =
      "# T\n> q *e* **s** ~~d~~ `c` [l](https://a.b) $m$\n>\n- a\n  - b\n\n1. x\n\n```math\n"
      "x^2\n```\n\n    code\n\n---\n";
  const MarkdownScan s = run(text);
  for (const auto& r : s.elided) {
    EXPECT_LE(r.start, r.end);
    EXPECT_LE(r.end, text.size());
  }
  for (std::size_t i = 1; i < s.elided.size(); ++i) {
    // Only the starts are compared, because neighbouring ranges may overlap or touch.
    EXPECT_LE(s.elided[i - 1].start, s.elided[i].start);
  }
  // A position equal to the size is valid: a container can close at the very end of the text.
  for (const auto& e : s.events) EXPECT_LE(e.position, text.size());
}

// ---- the translation -------------------------------------------------------------------------

TEST(MarkdownTranslation, ListMarkers) {
  struct Case {
    const char* text;
    std::vector<std::string> markers;
    std::vector<int> depths;
  };
  // The bullet changes over the first three depths and returns to the first at the fourth; a fifth
  // level is still reported as depth 4. Numbers show with a dot even when typed with a
  // parenthesis, and 5000000 is cut to 1000000.
  const Case cases[] = {
      {"- a\n  - b\n    - c\n      - d\n        - e",
       {"\u2022", "\u25E6", "\u25AA", "\u2022", "\u2022"},
       {1, 2, 3, 4, 4}},
      {"7. a\n8. b", {"7.", "8."}, {1, 1}},
      {"7) a\n8) b", {"7.", "8."}, {1, 1}},
      {"5000000. a", {"1000000."}, {1}},
  };
  for (const auto& c : cases) {
    const auto items = opened(run(c.text), Container::Kind::Item);
    // Must stop the test on a mismatch, since the loop indexes markers and depths by the item
    // count.
    ASSERT_EQ(items.size(), c.markers.size()) << c.text;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].marker, c.markers[i]) << c.text;
      EXPECT_EQ(items[i].depth, c.depths[i]) << c.text;
    }
  }
  EXPECT_EQ(visible("- a\n- b", run("- a\n- b")), "a\nb");
}

TEST(MarkdownTranslation, HeadingLevels) {
  struct Case {
    const char* text;
    int level;
    const char* visible;
  };
  // Closing hashes and the "===" underline, with the line break before it, are markup too. In the
  // last case the break after the heading stays, because it separates "a" from "b".
  const Case cases[] = {
      {"# a", 1, "a"},    {"## a ##", 2, "a"},         {"###### a", 3, "a"},
      {"a\n===", 1, "a"}, {"  # a #  \nb", 1, "a\nb"},
  };
  for (const auto& c : cases) {
    const MarkdownScan s = run(c.text);
    const auto headings = opened(s, Container::Kind::Heading);
    ASSERT_EQ(headings.size(), 1u) << c.text;
    EXPECT_EQ(headings[0].level, c.level) << c.text;
    EXPECT_EQ(visible(c.text, s), c.visible) << c.text;
  }
}

TEST(MarkdownTranslation, CodeAndMathBlocks) {
  {
    const MarkdownScan s = run("```rust extra\nfn main() {}\n```\n");
    ASSERT_EQ(s.segments.size(), 1u);
    const auto& code = std::get<CodeSegment>(s.segments[0]);
    // Only the first word of the info string becomes the language; the next case cuts that word to
    // 64 bytes.
    EXPECT_EQ(code.language, "rust");
    EXPECT_EQ(code.code, "fn main() {}\n");
  }
  {
    const std::string word(70, 'w');
    const MarkdownScan s = run("```" + word + "\nx\n```");
    EXPECT_EQ(std::get<CodeSegment>(s.segments.at(0)).language, std::string(64, 'w'));
  }
  {
    const MarkdownScan s = run("```math\nx^2\n```");
    ASSERT_EQ(s.segments.size(), 1u);
    const auto& math = std::get<MathSegment>(s.segments[0]);
    EXPECT_EQ(math.tex, "x^2\n");
    EXPECT_EQ(math.source, "```math\nx^2\n```");
  }
  // A failed ASSERT leaves only this lambda, so the later calls still run.
  auto stays_code = [](const std::string& text, std::size_t index) {
    const MarkdownScan s = run(text);
    ASSERT_GT(s.segments.size(), index) << text;
    const auto* code = std::get_if<CodeSegment>(&s.segments[index]);
    ASSERT_NE(code, nullptr) << text;
    EXPECT_EQ(code->language, "math");
  };
  // A math fence falls back to a code segment with language "math" when it is empty, too long, or
  // comes after 32 math blocks: index 31 is still math, index 32 is code.
  stays_code("```math\n```", 0);
  stays_code("```math\n" + std::string(4097, 'x') + "\n```", 0);
  std::string many;
  for (int i = 0; i < 33; ++i) many += "```math\nx\n```\n\n";
  stays_code(many, 32);
  const MarkdownScan s = run(many);
  EXPECT_NE(std::get_if<MathSegment>(&s.segments[31]), nullptr);
}

TEST(MarkdownTranslation, InlineRules) {
  struct Case {
    const char* text;
    const char* visible;
    std::size_t strikes;
    std::size_t links;
  };
  // Constructs that are not translated keep all their typed bytes: single tildes, ftp targets,
  // reference links and images, even with emphasis inside the image. A code span loses one space
  // on each side, unless it holds nothing but spaces. A backslash is hidden before "*" or a line
  // break, but kept before "b".
  const Case cases[] = {
      {"~a~", "~a~", 0, 0},
      {"~~a~~", "a", 1, 0},
      {"[a](ftp://x)", "[a](ftp://x)", 0, 0},
      {"[a](https://x.y \"t\")", "a", 0, 1},
      {"[a](<https://x.y>)", "a", 0, 1},
      {"[a][r]\n\n[r]: https://x.y", "[a][r]\n\n[r]: https://x.y", 0, 0},
      {"[r] [r][] [a][r] ![r]\n\n[r]: https://x.y", "[r] [r][] [a][r] ![r]\n\n[r]: https://x.y", 0,
       0},
      {"\\*a\\* a\\b", "*a* a\\b", 0, 0},
      {"` a `", "a", 0, 0},
      {"`  `", "  ", 0, 0},
      {"a\\\nb", "a\nb", 0, 0},
      {"x\n\n---\n", "x\n\n\n", 0, 0},
      {"![*a*](https://i)", "![*a*](https://i)", 0, 0},
  };
  for (const auto& c : cases) {
    const MarkdownScan s = run(c.text);
    EXPECT_EQ(visible(c.text, s), c.visible) << c.text;
    EXPECT_EQ(opened(s, Container::Kind::Strikethrough).size(), c.strikes) << c.text;
    EXPECT_EQ(opened(s, Container::Kind::Link).size(), c.links) << c.text;
  }
}

TEST(MarkdownTranslation, LinkBudgetCountsBareLinksAndTags) {
  std::string bare;
  // The trailing space ends each address, so 127 separate ones are found.
  for (int i = 0; i < 127; ++i) bare += "https://a.b/" + std::to_string(i) + " ";
  const std::string text = bare + "[x](https://c.d)";
  EXPECT_EQ(opened(run(text), Container::Kind::Link).size(), 1u);  // the 128th
  // Only the "link:" prefix makes a tag count towards the limit of 128; with it the inline link is
  // one too many and opens no container.
  const std::vector<EmbeddedTag> tags = {{3, "link:https://e.f"}};
  EXPECT_EQ(opened(run(text, tags), Container::Kind::Link).size(), 0u);  // the 129th
  // A tag that is not a link tag does not count.
  const std::vector<EmbeddedTag> other = {{3, "bold"}};
  EXPECT_EQ(opened(run(text, other), Container::Kind::Link).size(), 1u);
}

}  // namespace
}  // namespace marvek::content::markdown
