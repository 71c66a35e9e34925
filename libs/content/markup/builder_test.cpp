/*
 * Feeds hand-made token lists through a Builder and compares the resulting blocks with exact
 * expected values. Small helpers create the tokens, spans and blocks, and build runs the whole
 * sequence from the first push to finish. A table covers breaks, roles and formulas; the other
 * tests drive the limits on formulas, styles, links, blocks and images to the point where input
 * turns into plain text. Span positions are offsets into the text of the finished block.
 */
#include "content/markup/builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/image/encode.hpp"
#include "content/image/image.hpp"
#include "ipc/base64.hpp"

namespace marvek::content::markup {
namespace {

using Tokens = std::vector<Token>;

Token text(std::string t, std::vector<InlineMath> math = {}) {
  return token::Text{std::move(t), std::move(math)};
}
Token tag(std::string t) { return token::Tag{std::move(t)}; }
Token open(Container c) { return token::Open{std::move(c)}; }
Token close() { return token::Close{}; }
// Container is filled by position: kind, link target, heading level, item marker, item depth.
// Fields that do not matter for the kind stay empty or 0.
Container heading(std::uint8_t level) { return {Container::Kind::Heading, {}, level, {}, 0}; }
Container item(std::string marker, std::uint8_t depth) {
  return {Container::Kind::Item, {}, 0, std::move(marker), depth};
}

// Does not call close_open, so a container left open in the list is ended by finish alone. finish
// needs an rvalue, hence the move.
std::vector<Block> build(Tokens tokens, std::size_t math_budget = kFormulaLimit) {
  Builder b(math_budget);
  for (auto& t : tokens) b.push(std::move(t));
  return std::move(b).finish();
}

Block para(std::string t, std::vector<Span> spans = {}) {
  return block::Text{std::move(t), std::move(spans), role::Paragraph{}};
}
Block brk(std::uint32_t n) { return block::Break{n}; }

Span styled(std::uint64_t a, std::uint64_t b, SpanStyle s, std::optional<std::string> link = {}) {
  return Span{a, b, std::move(s), std::move(link), std::nullopt};
}
// SpanStyle is also filled by position, with bold first, italic second and the colour last.
SpanStyle bold() { return SpanStyle{true, false, false, false, false, std::nullopt}; }
SpanStyle italic() { return SpanStyle{false, true, false, false, false, std::nullopt}; }

// Encodes a real four-channel picture, so the tests go through actual decoding and the fitted size
// can be compared.
std::string png_data_url(std::uint32_t w, std::uint32_t h) {
  image::Image img{w, h, 4, Bytes(std::size_t{w} * h * 4, 0x80)};
  const auto png = image::encode_png(img);
  return "data:image/png;base64," + ipc::base64::encode(*png);
}

TEST(Builder, BlocksBreaksAndFormulas) {
  struct Case {
    const char* name;
    Tokens tokens;
    std::vector<Block> want;
  };
  std::vector<Case> cases;
  cases.push_back({"paragraph line feeds stay inside", {text("a\n\n\nb")}, {para("a\n\n\nb")}});
  cases.push_back({"heading then three line feeds",
                   {open(heading(1)), text("Title"), close(), text("\n\n\nBody")},
                   {block::Text{"Title", {}, role::Heading{1}}, brk(3), para("Body")}});
  cases.push_back({"heading then one line feed implies the break",
                   {open(heading(2)), text("Title"), close(), text("\nBody")},
                   {block::Text{"Title", {}, role::Heading{2}}, para("Body")}});
  cases.push_back({"inline formula",
                   {text("x $y$ z", {{2, 5, false}})},
                   {para("x $y$ z", {Span{2, 5, {}, std::nullopt, "y"}})}});
  // The formula takes up 2 to 7, delimiters included. No line feed separates it from the text, so
  // a Break of 0 is stored on both sides, and the spaces next to it stay in the text.
  cases.push_back({"display formula mid-paragraph",
                   {text("a $$b$$ c", {{2, 7, true}})},
                   {para("a "), brk(0), block::Math{"$$b$$", "b"}, brk(0), para(" c")}});
  cases.push_back({"no math budget leaves formulas plain",
                   {text("x $y$ z", {{2, 5, false}})},
                   {para("x $y$ z")}});
  cases.push_back({"h2 tag covers its line only",
                   {tag("h2"), text("Title\nBody")},
                   {block::Text{"Title", {}, role::Heading{2}}, para("Body")}});
  // The line feed after "two" ends the first item and is the one implied break, so no Break block
  // appears. The plain "item" tag falls back to depth 1 and the bullet.
  cases.push_back({"item tags",
                   {tag("item:2:-"), text("two\n"), tag("item"), text("one")},
                   {block::Text{"two", {}, role::Item{2, "-"}},
                    block::Text{"one", {}, role::Item{1, "\u2022"}}}});
  cases.push_back({"markdown item keeps its lines, marker cut to 8 characters",
                   {open(item("123456789.", 7)), text("a\nb"), close()},
                   {block::Text{"a\nb", {}, role::Item{4, "12345678"}}}});
  cases.push_back({"rule tag",
                   {text("a"), tag("hr"), text("b")},
                   {para("a"), block::Text{"", {}, role::Rule{}}, para("b")}});
  cases.push_back({"quote tags",
                   {tag("quote"), text("q"), tag("/quote"), text("p")},
                   {block::Text{"q", {}, role::Quote{}}, para("p")}});
  cases.push_back({"empty message", {}, {para("")}});
  cases.push_back({"leading breaks are stored", {text("\n\na")}, {brk(2), para("a")}});
  cases.push_back({"trailing breaks are stored", {text("a\n\n")}, {para("a"), brk(2)}});
  for (auto& c : cases) {
    // The budget depends on the case name: one that starts with "no math" runs with 0. Renaming
    // that case would give it 32 and make its formula a math span.
    const std::size_t budget = std::string_view(c.name).starts_with("no math") ? 0 : 32;
    EXPECT_EQ(build(std::move(c.tokens), budget), c.want) << c.name;
  }
}

TEST(Builder, ThirtyThreeDisplayFormulasGiveThirtyTwoMathBlocks) {
  std::string t;
  std::vector<InlineMath> math;
  for (int i = 0; i < 33; ++i) {
    // Each formula is five characters long and is followed by a line feed, so the next one starts
    // six further on.
    math.push_back({t.size(), t.size() + 5, true});
    t += "$$x$$\n";
  }
  const auto blocks = build({text(t, math)});
  std::size_t formulas = 0;
  for (const auto& b : blocks) formulas += std::holds_alternative<block::Math>(b);
  EXPECT_EQ(formulas, 32u);
  ASSERT_GE(blocks.size(), 2u);
  // After 32 formulas the budget is used up and the rest, "\n$$x$$\n", is plain text. Its first
  // line feed is the implied break, and its last one is stored as Break 1.
  EXPECT_EQ(blocks.back(), brk(1));
  EXPECT_EQ(std::get<block::Text>(blocks[blocks.size() - 2]).text, "$$x$$");
}

TEST(Builder, StyleStackAndColours) {
  Tokens tokens;
  for (int i = 0; i < 16; ++i) tokens.push_back(tag("i"));
  tokens.push_back(tag("color:ff0000"));  // the 17th: ignored
  tokens.push_back(text("x"));
  tokens.push_back(tag("/color"));  // nothing to remove
  tokens.push_back(text("y"));
  // Both letters have the same style but separate spans, because /color ends the current run even
  // when it finds no entry to remove.
  EXPECT_EQ(build(std::move(tokens)),
            std::vector<Block>{para("xy", {styled(0, 1, italic()), styled(1, 2, italic())})});

  SpanStyle red;
  red.color = std::array<std::uint8_t, 3>{0xff, 0, 0};
  SpanStyle green;
  green.color = std::array<std::uint8_t, 3>{0, 0xAB, 0};
  // "red" is not six hex digits, so its entry has no colour and "g" stays green. The first /color
  // after it removes that entry and the second removes the green one, which leaves the dot plain.
  EXPECT_EQ(build({tag("color:ff0000"), text("r"), tag("/color"), tag("color:00Ab00"),
                   tag("color:red"), text("g"), tag("/color"), tag("/color"), text(".")}),
            std::vector<Block>{para("rg.", {styled(0, 1, red), styled(1, 2, green)})});
}

TEST(Builder, LinkBudgetAndBareLinks) {
  Tokens tokens;
  for (int i = 0; i < 128; ++i) {
    tokens.push_back(tag("link:https://a.example/" + std::to_string(i)));
    tokens.push_back(text("x"));
    tokens.push_back(tag("/link"));
  }
  tokens.push_back(tag("link:https://a.example/late"));
  tokens.push_back(text("y"));
  tokens.push_back(tag("/link"));
  tokens.push_back(tag("b"));
  tokens.push_back(text("z"));
  const auto blocks = build(std::move(tokens));
  const auto& spans = std::get<block::Text>(blocks.at(0)).spans;
  // The 128 linked letters and the bold "z" make 129 spans. "y" sits at 128 without a span, so "z"
  // covers 129 to 130.
  ASSERT_EQ(spans.size(), 129u);
  EXPECT_EQ(spans[127].link, "https://a.example/127");
  EXPECT_EQ(spans[128], styled(129, 130, bold()));  // "y" has no span; "/link" removed its entry

  // A bare address inside a bold run splits it; one inside a link is left alone.
  EXPECT_EQ(
      build({tag("b"), text("see https://a.example/p"), tag("/b"), text(" and "),
             tag("link:https://b.example"), text("https://c.example"), tag("/link")}),
      std::vector<Block>{para("see https://a.example/p and https://c.example",
                              {styled(0, 4, bold()), styled(4, 23, bold(), "https://a.example/p"),
                               styled(28, 45, {}, "https://b.example")})});
  EXPECT_EQ(build({text("go to https://a.example now")}),
            std::vector<Block>{
                para("go to https://a.example now", {styled(6, 23, {}, "https://a.example")})});
}

TEST(Builder, BlockLimitStopsContainers) {
  Builder b(32);
  int opened = 0;
  for (int i = 0; i < 600 && !b.stopped(); ++i) {
    b.push(open(item("-", 1)));
    if (b.stopped()) break;
    ++opened;
    b.push(text("a"));
    b.push(close());
  }
  EXPECT_TRUE(b.stopped());
  // An item needs three free places to open. With 509 blocks placed, 509 + 3 is 512 and the 510th
  // still fits; with 510 the sum is 513 and the builder stops.
  EXPECT_EQ(opened, 510);
  // Text is still accepted after the stop and becomes block 511, within the places held back.
  b.push(text("rest"));
  const auto blocks = std::move(b).finish();
  EXPECT_LE(blocks.size(), 512u);
  EXPECT_EQ(std::get<block::Text>(blocks.back()).text, "rest");
}

TEST(Builder, InlineImages) {
  const std::string url = png_data_url(4, 2);
  // The image is placed when the next text block ends. The line feed before "b" is the implied
  // break, so three blocks come out without a Break.
  const auto blocks = build({text("a"), tag(url), text("\nb")});
  ASSERT_EQ(blocks.size(), 3u);
  const auto& img = std::get<block::Image>(blocks[1]);
  EXPECT_EQ(img.width, 4u);
  EXPECT_EQ(img.height, 2u);
  EXPECT_EQ(img.source, url);
  EXPECT_EQ(blocks[2], para("b"));

  // White space is taken out of the stored source; a bad URL shows as "[image]".
  std::string spaced = url;
  // The prefix up to the comma is 22 characters long, so the white space lands inside the encoded
  // data.
  spaced.insert(30, "\n ");
  EXPECT_EQ(std::get<block::Image>(build({tag(spaced)}).at(0)).source, url);
  EXPECT_EQ(build({text("a "), tag("data:image/png;base64,AAAA")}),
            std::vector<Block>{para("a [image]")});

  // Eight images at most, and no more than the RGBA budget: 360 × 270 × 4 is 388,800 bytes.
  Tokens many;
  // Nine images of one pixel cost 36 bytes in all, so the count limit stops the ninth and not the
  // byte budget.
  for (int i = 0; i < 9; ++i) many.push_back(tag(png_data_url(1, 1)));
  std::size_t images = 0;
  for (const auto& b : build(std::move(many))) images += std::holds_alternative<block::Image>(b);
  EXPECT_EQ(images, 8u);
  const auto big = build({tag(png_data_url(360, 270)), tag(png_data_url(360, 270))});
  EXPECT_TRUE(std::holds_alternative<block::Image>(big.at(0)));
  EXPECT_EQ(big.back(), para("[image]"));
}

TEST(Builder, ItemDepth) {
  // "255" is still read and then capped to 4, while "256" counts as unreadable and gives 1. A lone
  // "+" is no number either.
  const std::vector<std::pair<std::string_view, int>> cases = {
      {"", 1}, {"0", 1}, {"2", 2}, {"9", 4}, {"+3", 3}, {"+", 1}, {"256", 1}, {"255", 4}, {"x", 1}};
  for (const auto& [d, want] : cases) EXPECT_EQ(item_depth(d), want) << d;
}

}  // namespace
}  // namespace marvek::content::markup
