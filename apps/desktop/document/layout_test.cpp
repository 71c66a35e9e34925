/*
 * Checks layout_document and span_highlight by feeding them small hand-built records and reading
 * back the display blocks. The byte offsets in the spans are counted by hand against the literal
 * text beside them, so changing a text means recounting its spans. The cases share no state:
 * helpers build a fresh record or index into the returned document, which has to stay alive while
 * references into it are in use.
 */
#include "document/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::desktop::document {
namespace {

namespace rec = ipc::records;
using view::ByteRange;
using view::prepared::Text;

rec::Span span(std::uint64_t start, std::uint64_t end) {
  return rec::Span{start, end, {}, std::nullopt, std::nullopt};
}

rec::Block paragraph(std::string text, std::vector<rec::Span> spans = {}) {
  return rec::block::Text{std::move(text), std::move(spans), rec::role::Paragraph{}};
}

// at() and std::get both throw on a wrong index or block kind, so a mislaid block fails the test
// instead of reading bad memory. The reference is valid only as long as `d`.
const Text& text_at(const view::PreparedDocument& d, std::size_t i) {
  return std::get<Text>(d.blocks.at(i));
}

TEST(DocumentLayout, SpansBecomeRunsOfBothThemesLinksAndCodeRanges) {
  rec::Span bold = span(0, 4);
  bold.style.bold = true;
  rec::Span link = span(5, 9);
  link.link = "https://a.example";
  rec::Span code = span(10, 14);
  code.style.code = true;
  rec::Span refused = span(15, 19);  // a link this program does not open keeps its style only
  refused.style.bold = true;
  refused.link = "javascript:alert(1)";
  rec::Document document{{rec::block::Text{"bold link code evil", {bold, link, code, refused},
                                           rec::role::Item{2, "1."}}}};
  const auto laid = layout_document(document);
  const Text& t = text_at(*laid, 0);
  EXPECT_EQ(t.role, view::TextRole::Item);
  EXPECT_EQ(t.depth, 2);
  EXPECT_EQ(t.label, "1.");
  ASSERT_TRUE(t.light && t.dark);
  // Four spans give four runs, because the unstyled spaces at 4, 9 and 14 lie between spans and
  // get no run of their own.
  ASSERT_EQ(t.light->size(), 4u);
  EXPECT_EQ((*t.light)[0].weight, 700.0F);
  EXPECT_EQ((*t.light)[1].color, ui::rgb(47, 80, 208));
  EXPECT_EQ((*t.dark)[1].color, ui::rgb(111, 140, 255));
  EXPECT_EQ((*t.light)[2].background, ui::rgba(15, 23, 42, 15.0F / 255.0F));
  EXPECT_EQ((*t.dark)[2].background, ui::rgba(255, 255, 255, 20.0F / 255.0F));
  EXPECT_EQ((*t.light)[3].weight, 700.0F);
  // Having no colour is what separates the refused link from an opened one: it stays bold, takes
  // no link colour and is missing from `links`, whose size stays 1.
  EXPECT_FALSE((*t.light)[3].color);
  ASSERT_TRUE(t.links);
  ASSERT_EQ(t.links->size(), 1u);
  EXPECT_EQ(t.links->at(0).range, (ByteRange{5, 9}));
  ASSERT_TRUE(t.code_ranges);
  EXPECT_EQ(*t.code_ranges, (std::vector<ByteRange>{{10, 14}}));

  // Without links or code both themes draw the same runs, from one array.
  const auto plain = layout_document(rec::Document{{paragraph("bold", {bold})}});
  const Text& p = text_at(*plain, 0);
  ASSERT_TRUE(p.light);
  EXPECT_EQ(p.light, p.dark);
}

TEST(DocumentLayout, SpansAreClampedToTheCursorTheTextAndItsCharacters) {
  rec::Span first = span(0, 5);
  first.style.italic = true;
  // Starts inside `first`, so its run has to begin where that one ended: 2..10 becomes 5..10.
  rec::Span overlapping = span(2, 10);
  overlapping.style.bold = true;
  // Offset 11 is the second byte of "é", so no run can start there; covering no whole character,
  // this span yields no run and the count below stays at 2.
  rec::Span inside = span(11, 12);  // "é" is bytes 10..12
  inside.style.bold = true;
  rec::Span formula = span(12, 40);  // runs past the end: dropped, its characters stay
  formula.math = "x";
  const auto laid = layout_document(
      rec::Document{{paragraph("abcdefghij\xc3\xa9xy", {first, overlapping, inside, formula})}});
  const Text& t = text_at(*laid, 0);
  ASSERT_EQ(t.dark->size(), 2u);
  EXPECT_EQ((*t.dark)[0].start, 0u);
  EXPECT_EQ((*t.dark)[1].start, 5u);
  EXPECT_EQ((*t.dark)[1].end, 10u);
  EXPECT_FALSE(t.formulas);

  rec::Span kept = span(0, 2);
  kept.math = "y";
  rec::Span next = span(2, 3);
  next.style.strike = true;
  const auto with_formula = layout_document(rec::Document{{paragraph("abc", {kept, next})}});
  const Text& f = text_at(*with_formula, 0);
  ASSERT_TRUE(f.formulas);
  EXPECT_EQ(f.formulas->at(0).latex, "y");
  ASSERT_EQ(f.dark->size(), 1u);  // a formula makes no run
  EXPECT_EQ((*f.dark)[0].start, 2u);
}

TEST(DocumentLayout, ColouredTextIsMadeReadableOnEachThemesPage) {
  struct Case {
    std::array<std::uint8_t, 3> colour;
    bool light;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {{40, 40, 40}, false, false},  // too dark on the dark page: lightened
      {{255, 255, 255}, true, false},  // white on white: darkened
      {{20, 20, 20}, true, true},  // already readable
      {{230, 230, 230}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.colour[0]) << (c.light ? " light" : " dark"));
    rec::SpanStyle style;
    style.color = c.colour;
    const ui::Hsla given = ui::rgb(c.colour[0], c.colour[1], c.colour[2]);
    const ui::Hsla got = *span_highlight(style, false, c.light).color;
    const ui::Hsla page = ui::rgba_u32(c.light ? kLightPage : kDarkPage);
    EXPECT_GE(contrast_ratio(got, page), kMinContrast);
    if (c.unchanged) {
      EXPECT_EQ(got, given);
    } else {
      EXPECT_EQ(got.h, given.h);
      EXPECT_EQ(got.s, given.s);
      EXPECT_NE(got.l, given.l);
      // The search stops close to the threshold rather than at the extreme.
      EXPECT_LT(contrast_ratio(got, page), kMinContrast + 0.1F);
    }
  }
  EXPECT_NEAR(contrast_ratio(ui::rgb(0, 0, 0), ui::rgb(255, 255, 255)), 21.0F, 1e-3F);
}

TEST(DocumentLayout, CodeBlocksLoseOneClosingLineFeedAndTurnTheirColoursForTheLightTheme) {
  const auto code = [](std::string text) {
    rec::block::Code c;
    c.runs = {{"kw ", {0xB4, 0x8E, 0xAD, 255}, true, false}, {std::move(text), {0xC0, 0xC5, 0xCE, 0}, false, false}};
    return c;
  };
  // One line feed goes together with the carriage returns before it, so "x\r\r\n" leaves "x",
  // while "x\n\n" loses one feed and keeps the other. A lone "\n" leaves its run empty.
  const auto laid =
      layout_document(rec::Document{{code("x\r\r\n"), code("x\n\n"), code("\n")}});
  const auto& first = std::get<view::prepared::Code>(laid->blocks[0]);
  EXPECT_EQ(first.label, "code");
  EXPECT_EQ(*first.code, "kw x");
  EXPECT_EQ(first.dark->back().end, 4u);
  EXPECT_EQ(*std::get<view::prepared::Code>(laid->blocks[1]).code, "kw x\n");
  const auto& last = std::get<view::prepared::Code>(laid->blocks[2]);
  EXPECT_EQ(*last.code, "kw ");
  EXPECT_EQ(last.dark->size(), 1u);  // the emptied run is gone

  EXPECT_EQ(first.dark->at(0).color, ui::rgb(0xB4, 0x8E, 0xAD));  // alpha ignored, kept as is
  EXPECT_EQ(first.dark->at(0).weight, 700.0F);
  const ui::Hsla surface = ui::rgba_u32(kLightCodeSurface);
  for (std::size_t i = 0; i < first.light->size(); ++i) {
    const ui::Hsla dark = *first.dark->at(i).color;
    const ui::Hsla light = *first.light->at(i).color;
    EXPECT_GE(contrast_ratio(light, surface), kMinContrast) << i;
    // Turning mirrors the lightness, and the contrast step may only darken it further on this
    // light surface. For 0xB48EAD the lightness is (180 + 142) / 510, about 0.63, so the light
    // colour may be at most about 0.37; 1e-6 absorbs rounding.
    EXPECT_LE(light.l, 1 - dark.l + 1e-6F) << i;
  }
}

TEST(DocumentLayout, RolesImagesFormulasAndBreaksDegradeToWhatCanBeShown) {
  rec::Document d;
  d.blocks.push_back(rec::block::Text{"h0", {}, rec::role::Heading{0}});
  d.blocks.push_back(rec::block::Text{"h9", {}, rec::role::Heading{9}});
  d.blocks.push_back(rec::block::Text{"deep", {}, rec::role::Item{7, "123456789012"}});
  // The styled span covers text that a rule drops, so the result must hold neither the characters
  // nor a run pointing at them.
  rec::Span styled = span(0, 3);
  styled.style.bold = true;
  d.blocks.push_back(rec::block::Text{"---", {styled}, rec::role::Rule{}});
  d.blocks.push_back(rec::block::Image{4097, 1, "AAAA", std::nullopt});
  d.blocks.push_back(rec::block::Image{1, 1, "AAAA", std::nullopt});  // 3 bytes, not 4
  // This formula is blank once spaces are ignored, so its source text "$ $" is shown instead; the
  // next block has a real formula and stays a Math block.
  d.blocks.push_back(rec::block::Math{"$ $", "  "});
  d.blocks.push_back(rec::block::Math{"$x$", "x"});
  const auto laid = layout_document(d);
  ASSERT_EQ(laid->blocks.size(), 8u);
  EXPECT_EQ(text_at(*laid, 0).depth, 1);
  EXPECT_EQ(text_at(*laid, 1).depth, 3);
  EXPECT_EQ(text_at(*laid, 2).depth, 4);
  EXPECT_EQ(text_at(*laid, 2).label, "12345678");
  EXPECT_TRUE(text_at(*laid, 3).text->empty());
  EXPECT_FALSE(text_at(*laid, 3).light);
  EXPECT_EQ(*text_at(*laid, 4).text, "[image]");
  EXPECT_EQ(*text_at(*laid, 5).text, "[image]");
  EXPECT_EQ(*text_at(*laid, 6).text, "$ $");
  EXPECT_EQ(std::get<view::prepared::Math>(laid->blocks[7]).latex, "x");

  // Lays out `count` breaks of `each` lines and returns how many survive. With `adjacent` only the
  // first break is preceded by a paragraph, so the rest follow one another directly; otherwise a
  // paragraph separates them and only the totals are tested.
  const auto breaks = [](std::size_t count, std::uint32_t each, bool adjacent) {
    rec::Document doc;
    for (std::size_t i = 0; i < count; ++i) {
      if (!adjacent || i == 0) doc.blocks.push_back(paragraph("p"));
      rec::block::Break block;
      block.count = each;
      doc.blocks.emplace_back(block);
    }
    std::size_t kept = 0;
    const auto laid_out = layout_document(doc);
    for (const auto& b : laid_out->blocks) {
      kept += std::holds_alternative<view::prepared::Break>(b) ? 1 : 0;
    }
    return kept;
  };
  // The limits are inclusive: 513 breaks stay but 514 are all dropped, and 2 x 131,072 = 262,144
  // lines stay while 3 x 87,382 exceeds the limit by 2.
  EXPECT_EQ(breaks(513, 1, false), 513u);
  EXPECT_EQ(breaks(514, 1, false), 0u);
  EXPECT_EQ(breaks(2, 1, true), 0u);
  EXPECT_EQ(breaks(2, 131'072, false), 2u);
  EXPECT_EQ(breaks(3, 87'382, false), 0u);  // 262,146 lines
}

}  // namespace
}  // namespace marvek::desktop::document
