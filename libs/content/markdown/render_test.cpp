/*
 * Checks split_tags() and the rendered blocks against values written out by hand. The local
 * render() supplies one shared HighlightCell and blocks() unwraps its result, so a test body needs
 * only the message text. Span offsets are byte positions in the text shown, after markup and tags
 * are gone, not in the message as typed.
 */
#include "content/markdown/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::content::markdown {
namespace {

const std::string kMark = "\xEF\xBF\xBC";

// One cell serves the whole test program, so its highlighting data need not be loaded again for
// each test.
HighlightCell& cell() {
  static HighlightCell c;
  return c;
}

Result<Document, ContentError> render(std::string_view text) {
  return markdown::render(cell(), text);
}

// A refused message fails the test but returns an empty list instead of reading a missing value,
// so a test that indexes the list should check its size first.
std::vector<Block> blocks(std::string_view text) {
  auto doc = render(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? doc->blocks : std::vector<Block>{};
}

Block para(std::string t, std::vector<Span> spans = {}) {
  return block::Text{std::move(t), std::move(spans), role::Paragraph{}};
}

SpanStyle style(bool bold, bool italic) {
  SpanStyle s;
  s.bold = bold;
  s.italic = italic;
  return s;
}

template <class T>
std::size_t count(const std::vector<Block>& bs) {
  std::size_t n = 0;
  for (const auto& b : bs) n += std::holds_alternative<T>(b);
  return n;
}

// The limit is inclusive, so both sides of the edge are tried: one byte more is refused.
TEST(Render, SizeLimit) {
  EXPECT_TRUE(render(std::string(kContentLimit, 'a')).has_value());
  const auto refused = render(std::string(kContentLimit + 1, 'a'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ContentError::too_long());
}

TEST(Render, SplitTags) {
  // Three marks give the pieces a, b, c and rest. The third mark has no partner, so rest becomes a
  // tag at offset 2, the end of the plain text.
  const SplitText s = split_tags("a" + kMark + "b" + kMark + "c" + kMark + "rest");
  EXPECT_EQ(s.plain, "ac");
  ASSERT_EQ(s.tags.size(), 2u);
  EXPECT_EQ(s.tags[0].position, 1u);
  EXPECT_EQ(s.tags[0].text, "b");
  EXPECT_EQ(s.tags[1].position, 2u);
  EXPECT_EQ(s.tags[1].text, "rest");
  EXPECT_EQ(split_tags("no tags").plain, "no tags");
}

TEST(Render, PlainTextAndFileOffers) {
  // An empty message still gives one block, an empty paragraph.
  EXPECT_EQ(blocks(""), std::vector<Block>{para("")});
  EXPECT_EQ(blocks("just words, nothing else"),
            std::vector<Block>{para("just words, nothing else")});
  // The file name holds paired * and _ characters, so equality with the input shows that none of
  // them was taken as emphasis.
  const std::string offer =
      "\xF0\x9F\x93\x8E my_file*2*_x_.txt (1 byte) \xE2\x80\x94 wormhole receive 7-a";
  EXPECT_EQ(blocks(offer), std::vector<Block>{para(offer)});
  // Without the offer's shape the same name is Markdown.
  EXPECT_EQ(blocks("my *2* x"),
            std::vector<Block>{
                para("my 2 x", {Span{3, 4, style(false, true), std::nullopt, std::nullopt}})});
}

TEST(Render, TagsAndMarkdownEmphasis) {
  // A tag at a closing emphasis takes effect after it; one at an opening, before it.
  EXPECT_EQ(blocks("*a" + kMark + "b" + kMark + "*c"),
            std::vector<Block>{para("ac", {Span{0, 1, style(false, true), {}, {}},
                                           Span{1, 2, style(true, false), {}, {}}})});
  // Without tags the text is "x *a* **y**", and the tags stand at 2 and 5, before the opening star
  // and after the closing one. So a is bold and italic, while y is bold by its own stars alone.
  EXPECT_EQ(blocks("x " + kMark + "b" + kMark + "*a*" + kMark + "/b" + kMark + " **y**"),
            std::vector<Block>{para("x a y", {Span{2, 3, style(true, true), {}, {}},
                                              Span{4, 5, style(true, false), {}, {}}})});
}

TEST(Render, CodeAndMath) {
  const auto code = blocks("before\n\n```foo\nx = 1\n```\n\nafter");
  // The blank lines around the block are stored breaks of two.
  ASSERT_EQ(code.size(), 5u);
  EXPECT_EQ(code[0], para("before"));
  EXPECT_EQ(code[1], Block(block::Break{2}));
  const auto& c = std::get<block::Code>(code[2]);
  EXPECT_EQ(c.language, "foo");
  ASSERT_EQ(c.runs.size(), 1u);
  // Only the first bytes are compared, which leaves open whether a line end follows the code.
  EXPECT_EQ(c.runs[0].text.substr(0, 5), "x = 1");
  EXPECT_EQ(code[3], Block(block::Break{2}));
  EXPECT_EQ(code[4], para("after"));
  const auto indented = blocks("    int x;\n");
  ASSERT_FALSE(indented.empty());
  EXPECT_EQ(std::get<block::Code>(indented[0]).language, std::nullopt);

  const auto math = blocks("```math\na\n```\n\n```math\nb\n```\n\nand $c$ inline");
  EXPECT_EQ(count<block::Math>(math), 2u);
  const auto& last = std::get<block::Text>(math.back());
  // The dollar signs stay in the shown text; the span's `math` holds the formula without them.
  EXPECT_EQ(last.text, "and $c$ inline");
  ASSERT_EQ(last.spans.size(), 1u);
  EXPECT_EQ(last.spans[0].math, "c");

  // Prices and shell variables are text as typed; a formula before a full stop is math.
  for (const std::string_view text : {"I paid $5 and he paid $10", "echo $HOME and $PATH"}) {
    EXPECT_EQ(blocks(text), std::vector<Block>{para(std::string(text))}) << text;
  }
  const auto stop = blocks("so $x$.");
  ASSERT_EQ(stop.size(), 1u);
  const auto& sentence = std::get<block::Text>(stop[0]);
  EXPECT_EQ(sentence.text, "so $x$.");
  ASSERT_EQ(sentence.spans.size(), 1u);
  EXPECT_EQ(sentence.spans[0].math, "x");

  // With 32 display formulas the budget is spent: inline math stays text.
  std::string many;
  for (int i = 0; i < 32; ++i) many += "```math\nx\n```\n\n";
  const auto spent = blocks(many + "and $c$ inline");
  // All 32 display blocks are kept; only the inline formula gives way.
  EXPECT_EQ(count<block::Math>(spent), 32u);
  EXPECT_EQ(spent.back(), para("and $c$ inline"));
}

TEST(Render, BareAddressesInsideInlineLinksEndWithTheDestination) {
  // Start and end count bytes of the shown text: in the last case 4 to 22 covers the 18 bytes of
  // the address after "see ".
  const auto link = [](std::uint32_t start, std::uint32_t end, std::string target,
                       SpanStyle s = {}) {
    return Span{start, end, s, std::move(target), {}};
  };
  const struct {
    std::string text;
    Block shown;
  } cases[] = {
      {"[a](http://a.com)[b](http://b.com)",
       para("ab", {link(0, 1, "http://a.com"), link(1, 2, "http://b.com")})},
      {"**[docs](https://x.org/d)** and more",
       para("docs and more", {link(0, 4, "https://x.org/d", style(true, false))})},
      {"[a](http://a.com)x", para("ax", {link(0, 1, "http://a.com")})},
      {"[a](http://a.com/(x))y", para("ay", {link(0, 1, "http://a.com/(x)")})},
      {"[a](http://a.com).", para("a.", {link(0, 1, "http://a.com")})},
      {"([a](http://a.com))", para("(a)", {link(1, 2, "http://a.com")})},
      // An address as the link's text ends before "](", one inside an image in the text
      // before the image's closing parenthesis.
      {"[http://a.com](http://b.com) y", para("http://a.com y", {link(0, 12, "http://b.com")})},
      {"[http://a.com](<http://b.com>)", para("http://a.com", {link(0, 12, "http://b.com")})},
      {"[![i](http://i.com)](http://l.com)z",
       para("![i](http://i.com)z", {link(0, 18, "http://l.com")})},
      // Outside a link the address is masked whole: its underscores are no emphasis.
      {"see http://a.com/x_y_z ok",
       para("see http://a.com/x_y_z ok", {link(4, 22, "http://a.com/x_y_z")})},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks(c.text), std::vector<Block>{c.shown}) << c.text;
}

TEST(Render, OverLongStructureIsAppendedLiterally) {
  std::string text;
  // The items run from a0 to a599, more than the 512 non-break blocks allowed below.
  for (int i = 0; i < 600; ++i) text += "- a" + std::to_string(i) + "\n";
  const auto bs = blocks(text);
  std::size_t non_break = bs.size() - count<block::Break>(bs);
  EXPECT_LE(non_break, 512u);
  ASSERT_GE(bs.size(), 2u);
  // The message ends in a line break, so the last block is a Break and the literal tail stands
  // just before it.
  EXPECT_EQ(bs.back(), Block(block::Break{1}));
  const auto& last = std::get<block::Text>(bs[bs.size() - 2]);
  EXPECT_TRUE(std::holds_alternative<role::Item>(std::get<block::Text>(bs[bs.size() - 3]).role));
  // Items up to a509 keep their list form. From a510 on the dashes and line breaks show again, as
  // the tail is cut from the message unparsed.
  EXPECT_TRUE(last.text.starts_with("- a510\n- a511")) << last.text.substr(0, 20);
  EXPECT_NE(last.text.find("- a599"), std::string::npos);
  EXPECT_NE(last.text.find("- a520\n- a521"), std::string::npos);

  // Tags in the literal rest still apply.
  const auto tagged = blocks(text + "tail " + kMark + "b" + kMark + "bold");
  // This message does not end in a line break, so the tail itself is the last block.
  const auto& end = std::get<block::Text>(tagged.back());
  EXPECT_TRUE(end.text.ends_with("- a599\ntail bold"));
  ASSERT_FALSE(end.spans.empty());
  EXPECT_EQ(end.spans.back().end, end.text.size());
  // The tag is never closed, so its span runs to the end and covers just the 4 bytes of "bold";
  // the tag and its marks are not in the text.
  EXPECT_EQ(end.spans.back().end - end.spans.back().start, 4u);
  EXPECT_TRUE(end.spans.back().style.bold);
}

}  // namespace
}  // namespace marvek::content::markdown
