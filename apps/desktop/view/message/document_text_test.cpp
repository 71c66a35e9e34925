#include "view/message/document_text.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <map>

#include "assets/assets.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "ui/text_system.hpp"
#include "view/message/content_block.hpp"
#include "view/message/test_documents.hpp"

namespace marvek::desktop::view {
namespace {

TEST(SelectionUnits, WordsSpacesOthersAndLines) {
  //                      0         1         2
  //                      0123456789012345678901234
  const std::string text = "foo_bar baz, qux\nline two";
  struct Case {
    std::uint64_t offset;
    std::uint32_t clicks;
    ByteRange unit;
  };
  const Case cases[] = {
      {5, 1, {5, 5}},     // a single click selects nothing yet
      {2, 2, {0, 7}},     // the underscore belongs to the word
      {7, 2, {7, 8}},     // the space alone
      {11, 2, {11, 12}},  // a comma is one character
      {16, 2, {13, 16}},  // at the line end: the word before it
      {25, 2, {22, 25}},  // at the text's end: the word before it
      {18, 3, {17, 25}},  // a triple click: the line without its line feed
      {2, 3, {0, 16}},   {16, 4, {0, 16}},
  };
  for (const Case& c : cases) {
    const ByteRange got = selection_unit(text, c.offset, c.clicks);
    EXPECT_EQ(got, c.unit) << c.offset << " x" << c.clicks << ": " << got.start << ".." << got.end;
  }
  // Inside a two-byte character the offset moves back to its start; letters beyond ASCII are
  // word characters, and an empty line selects nothing.
  EXPECT_EQ(selection_unit("h\xC3\xA9llo w", 2, 2), (ByteRange{0, 6}));
  EXPECT_EQ(selection_unit("a\n\nb", 2, 2), (ByteRange{2, 2}));
  EXPECT_EQ(selection_unit("", 0, 2), (ByteRange{0, 0}));
  EXPECT_EQ(selection_unit("ab", 9, 1), (ByteRange{2, 2}));  // clamped to the text
}

TEST(ClickSlop, FourPixelsOnEachAxisInclusive) {
  EXPECT_TRUE(within_click_slop({10, 10}, {14, 14}));
  EXPECT_TRUE(within_click_slop({10, 10}, {6, 6}));
  EXPECT_FALSE(within_click_slop({10, 10}, {14.1F, 10}));
  EXPECT_FALSE(within_click_slop({10, 10}, {10, 5.9F}));
}

TEST(TextHitTest, NearestBoundaryAndTheCharacterUnderThePoint) {
  ui::FixedAdvanceTextSystem ts;  // 8 px a character at 16 px
  const std::string text = "hello world";
  LayoutSlot slot;
  EXPECT_FALSE(hit_test(slot, ts, text, {0, 0}));  // never laid out
  slot.laid_out = true;
  slot.bounds = {{10, 20}, {200, 40}};
  slot.font.size = 16;
  slot.line_height = 20;
  slot.text_lines = {{0, 5, 40, false}, {6, 11, 40, false}};
  struct Case {
    ui::Point at;
    std::uint64_t offset;
    std::optional<std::uint64_t> character;
  };
  const Case cases[] = {
      {{27, 25}, 2, 2},              // the left half of "l"
      {{31, 25}, 3, 2},              // its right half: the boundary after it
      {{100, 25}, 5, std::nullopt},  // beside the first line
      {{11, 0}, 0, std::nullopt},    // above the text: the first line, on nothing
      {{11, 45}, 6, 6},              // the second line's "w"
      {{51, 90}, 11, std::nullopt},  // below the text: the last line's end
  };
  for (const Case& c : cases) {
    const auto hit = hit_test(slot, ts, text, c.at);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->offset, c.offset) << c.at.x << "," << c.at.y;
    EXPECT_EQ(hit->character, c.character) << c.at.x << "," << c.at.y;
  }
}

TEST(AtomicSpans, LaidOutOffsetsMapBackToTheSource) {
  // A formula of 16 source bytes laid out in 3, five plain bytes, then an emoji of 2 source
  // bytes laid out in 4.
  const AtomicSpan units[] = {{4, 20, 4, 7}, {25, 27, 12, 16}};
  struct Case {
    std::uint64_t layout;
    std::uint64_t source;
  };
  const Case cases[] = {
      {0, 0},   {4, 4},              // up to the first unit: unchanged
      {5, 4},   {6, 20},             // inside the formula: its nearer end
      {7, 20},  {9, 22},  {12, 25},  // after it: moved by 13
      {13, 25}, {14, 27}, {15, 27},  // inside the emoji; the tie takes the end
      {16, 27}, {18, 29},            // after it: moved by 11
  };
  for (const Case& c : cases) EXPECT_EQ(source_offset(units, c.layout), c.source) << c.layout;
  EXPECT_EQ(source_offset({}, 9), 9u);
  // A unit longer in the layout than in the source moves later offsets back.
  const AtomicSpan grown[] = {{2, 3, 2, 6}};
  EXPECT_EQ(source_offset(grown, 7), 4u);
  EXPECT_EQ(source_offset(grown, 6), 3u);
  EXPECT_EQ(source_offset(grown, 4), 3u);  // a tie inside: the end
}

TEST(AtomicSpans, SourceRangesMapOutwardOverUnits) {
  // The same units: a formula of source [4, 20) laid out as [4, 7), an emoji [25, 27) as
  // [12, 16).
  const AtomicSpan units[] = {{4, 20, 4, 7}, {25, 27, 12, 16}};
  struct Case {
    std::uint64_t source;
    std::uint64_t start;  // as a range's start
    std::uint64_t end;    // as a range's end
  };
  const Case cases[] = {
      {0, 0, 0},    {4, 4, 4},     // up to the first unit: unchanged
      {5, 4, 7},    {19, 4, 7},    // inside the formula: its start or its end
      {20, 7, 7},   {22, 9, 9},    // after it: moved back by 13
      {26, 12, 16}, {27, 16, 16},  // inside the emoji, then after it
      {30, 19, 19},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_offset(units, c.source, false), c.start) << c.source;
    EXPECT_EQ(layout_offset(units, c.source, true), c.end) << c.source;
    // Back to the source, a unit's laid-out ends are its source ends.
    EXPECT_EQ(source_offset(units, layout_offset(units, c.source, true)),
              c.source >= 5 && c.source < 20 ? 20u : (c.source == 26 ? 27u : c.source));
  }
  EXPECT_EQ(layout_offset({}, 9, true), 9u);
}

TEST(AtomicSpans, AHitInsideAUnitNeverLandsInsideItsSource) {
  ui::FixedAdvanceTextSystem ts;  // 8 px a character at 16 px
  // "ab" + a formula laid out as "XXXX" (source "$x^2+y^2$", 9 bytes) + "cd".
  const std::string laid_out = "abXXXXcd";
  LayoutSlot slot;
  slot.laid_out = true;
  slot.bounds = {{0, 0}, {200, 20}};
  slot.font.size = 16;
  slot.line_height = 20;
  slot.text_lines = {{0, 8, 64, false}};
  const AtomicSpan units[] = {{2, 11, 2, 6}};
  const auto early = hit_test(slot, units, ts, laid_out, {27, 5});  // layout boundary 3
  ASSERT_TRUE(early);
  EXPECT_EQ(early->offset, 2u);
  EXPECT_EQ(early->character, 2u);
  const auto late = hit_test(slot, units, ts, laid_out, {37, 5});  // layout boundary 5
  ASSERT_TRUE(late);
  EXPECT_EQ(late->offset, 11u);
  // The character under the pointer is the formula's own, not the one after it.
  EXPECT_EQ(late->character, 2u);
  const auto after = hit_test(slot, units, ts, laid_out, {57, 5});  // "d": layout 7
  ASSERT_TRUE(after);
  EXPECT_EQ(after->offset, 12u);
  EXPECT_EQ(after->character, 12u);
}

// A Hebrew paragraph, wrapped, with a link in its middle, beside a mixed one.
constexpr std::string_view kHebrew =
    "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d6\u05d5 \u05d4\u05d5\u05d3\u05e2\u05d4 "
    "\u05d0\u05e8\u05d5\u05db\u05d4 \u05e9\u05dc \u05d1\u05d3\u05d9\u05e7\u05d4 \u05d6\u05d5 "
    "\u05d0\u05e8\u05d5\u05db\u05d4 \u05de\u05d0\u05d5\u05d3 \u05d4\u05d6\u05d5 \u05d1\u05d0\u05de"
    "\u05ea \u05d5\u05db\u05d4 \u05de\u05d0\u05d5\u05d3 \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc"
    "\u05dd";
constexpr std::string_view kMixed =
    "Hello \u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0647\u0630\u0627 "
    "\u0627\u0644\u0645\u0643\u0627\u0646 and more English words after the Arabic ones";

// Right to left, then left to right, with a link over one English word: the plain run holds
// both directions and lies in two places.
constexpr std::string_view kStyled =
    "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, this is bold and italic with code";

// One line: right to left, left to right with a bold word and a number, then a dash and right
// to left again. The dash lies at the English words' left, their number at their right.
constexpr std::string_view kDash = "\u05e9\u05dc\u05d5\u05dd, is bold and 12 \u2014 \u05d6\u05d5";

// An override whose closer ends a bold stretch, before a space; and "bold" inside an override
// that opened before it.
constexpr std::string_view kClosing = "R2: abc\u202Edcba.exe\u202C ok \u05e9\u05dc\u05d5\u05dd end";
constexpr std::string_view kInside = "R3: abc \u202Ebold.exe\u202C \u05e9\u05dc\u05d5\u05dd";

// Brackets between Hebrew and a Latin letter: the line gives them its direction, and drawn alone
// they face the way it draws them only under it.
constexpr std::string_view kBrackets = "\u05d0 (b) \u05d1";

// The text with [start, end) in bold.
PreparedBlock bold_between(std::string_view source, std::size_t start, std::size_t end) {
  PreparedBlock block = testing::paragraph(std::string(source));
  auto& text = std::get<prepared::Text>(block);
  std::vector<PreparedRun> runs(1);
  runs[0].start = start;
  runs[0].end = end;
  runs[0].weight = 700;
  text.light = std::make_shared<const std::vector<PreparedRun>>(runs);
  text.dark = text.light;
  return block;
}

// The text with "bold" in bold and "italic", when it holds it, in italic.
PreparedBlock styled(std::string_view source = kStyled) {
  PreparedBlock block = testing::paragraph(std::string(source));
  auto& text = std::get<prepared::Text>(block);
  std::vector<PreparedRun> runs(1);
  runs[0].start = source.find("bold");
  runs[0].end = runs[0].start + 4;
  runs[0].weight = 700;
  if (const auto italic = source.find("italic"); italic != std::string_view::npos) {
    runs.emplace_back();
    runs[1].start = italic;
    runs[1].end = italic + 6;
    runs[1].italic = true;
  }
  text.light = std::make_shared<const std::vector<PreparedRun>>(runs);
  text.dark = text.light;
  return block;
}

struct BidiHost {
  ui::Entity<state::Desktop> desktop;
  std::shared_ptr<const PreparedDocument> document;
  ui::AnyElement render(ui::Window& window, ui::Context<BidiHost>& cx) {
    std::vector<ui::AnyElement> out;
    std::vector<TextLayoutEntry> registry;
    rich_content_element(out, registry, desktop.read(cx.app()), desktop.downgrade(), *document,
                         nullptr, nullptr, cx.app(), nullptr, &window, 1);
    return ui::div("host")
        .size_full()
        .bg(ui::rgb(255, 255, 255))
        .text_color(ui::rgb(0, 0, 0))
        .child(ui::div("blocks").w(ui::px(240)).children(out));
  }
};

// Right-to-left lines put a stretch's start at its right edge: each run is still drawn inside
// the text's box, no two overlap, and every character of the paragraphs is drawn.
TEST(DocumentText, RightToLeftLinesAreDrawnInsideTheTextsBox) {
  ui::set_light_theme(true);
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  const std::size_t link_at = kHebrew.find(' ', 40) + 1;
  const std::size_t link_end = kHebrew.find(' ', link_at);
  ui_qt::OffscreenWindow w = h.open_window<BidiHost>({400, 700}, [&](ui::Window&, ui::App& app) {
    auto desktop = app.new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
    auto doc =
        testing::document({testing::paragraph(std::string(kHebrew), TextRole::Paragraph, 1,
                                              {TextLink{{link_at, link_end}, "https://a.example"}}),
                           testing::paragraph(std::string(kMixed)), styled(), styled(kDash),
                           bold_between(kClosing, 4, kClosing.find(" ok")), styled(kInside),
                           testing::paragraph(std::string(kBrackets))});
    return app.new_entity<BidiHost>([&](ui::Context<BidiHost>&) { return BidiHost{desktop, doc}; });
  });
  for (int i = 0; i < 3; ++i) w.settle();
  std::string drawn;
  std::vector<std::pair<float, float>> boxes;
  std::multimap<std::string, char32_t> overridden;
  std::multimap<std::string, char32_t> open_at_end;
  float row = -1;
  std::size_t lines = 0;
  for (const ui::Primitive& p : w.display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (!run || run->text.empty()) continue;
    if (run->origin.y != row) {
      row = run->origin.y;
      boxes.clear();
      ++lines;
    }
    SCOPED_TRACE(std::string(run->text));
    EXPECT_GE(run->origin.x, -0.5F);
    EXPECT_LE(run->origin.x + run->width, 240.5F);
    // As wide as its text draws.
    const float own = w.window().text_system().x_for_index(
        run->font, run->text, static_cast<std::uint32_t>(run->text.size()));
    EXPECT_NEAR(run->width, own, 1.0F);
    for (const auto& [left, right] : boxes) {
      EXPECT_TRUE(run->origin.x >= right - 0.5F || run->origin.x + run->width <= left + 0.5F);
    }
    boxes.emplace_back(run->origin.x, run->origin.x + run->width);
    drawn += run->text;
    if (run->direction_override != 0) overridden.emplace(run->text, run->direction_override);
    if (run->direction_at_end != 0) open_at_end.emplace(run->text, run->direction_at_end);
  }
  // Each piece of a line that runs leftwards anywhere is drawn under the direction the line lays
  // it out in, to its end: the letters inside an override under it, the brackets around the
  // "b" under the Hebrew's, the "b" itself left to right.
  const auto drawn_under = [&](std::string_view text, char32_t direction) {
    const auto [from, to] = overridden.equal_range(std::string(text));
    return std::any_of(from, to, [&](const auto& piece) { return piece.second == direction; });
  };
  EXPECT_TRUE(drawn_under("\u202Edcba.exe", U'\u202E'));
  EXPECT_TRUE(drawn_under("\u05d0 (", U'\u202E'));
  EXPECT_TRUE(drawn_under(") \u05d1", U'\u202E'));
  EXPECT_TRUE(drawn_under("b", U'\u202D'));
  EXPECT_EQ(open_at_end, overridden);
  EXPECT_GT(lines, 4u);  // both paragraphs wrap
  std::string expected = std::string(kHebrew) + std::string(kMixed) + std::string(kStyled) +
                         std::string(kDash) + std::string(kClosing) + std::string(kInside) +
                         std::string(kBrackets);
  std::erase(expected, ' ');
  std::erase(drawn, ' ');
  std::ranges::sort(expected);
  std::ranges::sort(drawn);
  EXPECT_EQ(drawn, expected);
  // Nothing is painted past the text's box.
  const QImage frame = w.render(1);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 245; x < frame.width(); ++x) {
      const QColor c = frame.pixelColor(x, y);
      ASSERT_GT(c.red() + c.green() + c.blue(), 700) << x << "," << y;
    }
  }
}

// Each line of a paragraph is laid out in the paragraph's direction: a wrapped line of a Hebrew
// paragraph that starts with English words was drawn left to right, with the Hebrew word after
// them on its right, and a wrapped line of an English paragraph that starts with Hebrew right to
// left.
TEST(DocumentText, AWrappedLineRunsInItsParagraphsDirection) {
  ui::set_light_theme(true);
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  const std::string shalom = "\u05e9\u05dc\u05d5\u05dd";
  const std::string hebrew = shalom + " " + shalom +
                             " alpha beta gamma delta epsilon zeta eta theta iota kappa " + shalom +
                             " " + shalom + " " + shalom + " " + shalom;
  const std::string english = "one two three four five six seven eight nine ten eleven twelve " +
                              shalom + " " + shalom + " " + shalom + " " + shalom + " " + shalom +
                              " " + shalom + " " + shalom + " " + shalom + " end";
  ui_qt::OffscreenWindow w = h.open_window<BidiHost>({400, 700}, [&](ui::Window&, ui::App& app) {
    auto desktop = app.new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
    auto doc = testing::document({testing::paragraph(hebrew), testing::paragraph(english)});
    return app.new_entity<BidiHost>([&](ui::Context<BidiHost>&) { return BidiHost{desktop, doc}; });
  });
  for (int i = 0; i < 3; ++i) w.settle();
  // Per row, where its Hebrew and its English stretches lie.
  struct Row {
    std::optional<float> hebrew_x;
    std::optional<float> english_x;
    std::string text;
  };
  std::map<float, Row> rows;
  for (const ui::Primitive& p : w.display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (!run || run->text.empty()) continue;
    Row& row = rows[run->origin.y];
    row.text += run->text;
    const bool latin = run->text.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    (latin ? row.english_x : row.hebrew_x) = run->origin.x;
  }
  ASSERT_GE(rows.size(), 4u);
  // The rows that go on with the other script and end in the paragraph's own: in the Hebrew
  // paragraph the English comes first, on the right; in the English one, the Hebrew on the left.
  bool right_to_left_seen = false;
  bool left_to_right_seen = false;
  for (const auto& [y, row] : rows) {
    SCOPED_TRACE(row.text);
    if (!row.hebrew_x || !row.english_x) continue;
    const bool in_hebrew = row.text.find("kappa") != std::string::npos;
    const bool in_english = row.text.find("end") != std::string::npos;
    if (in_hebrew) {
      EXPECT_LT(*row.hebrew_x, *row.english_x);
      right_to_left_seen = true;
    }
    if (in_english) {
      EXPECT_LT(*row.hebrew_x, *row.english_x);
      left_to_right_seen = true;
    }
  }
  EXPECT_TRUE(right_to_left_seen);
  EXPECT_TRUE(left_to_right_seen);
}

// A long override that wraps was reversed on its first line only: each line is laid out alone,
// and the lines after the first did not start inside it.
TEST(DocumentText, EveryLineOfAWrappedOverrideIsDrawnUnderIt) {
  ui::set_light_theme(true);
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  const std::string text =
      "\u202Eone two three four five six seven eight nine ten eleven twelve\u202C end";
  ui_qt::OffscreenWindow w = h.open_window<BidiHost>({400, 700}, [&](ui::Window&, ui::App& app) {
    auto desktop = app.new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
    auto doc = testing::document({testing::paragraph(text)});
    return app.new_entity<BidiHost>([&](ui::Context<BidiHost>&) { return BidiHost{desktop, doc}; });
  });
  for (int i = 0; i < 3; ++i) w.settle();
  std::map<float, std::string> rows;
  std::map<float, bool> under;
  for (const ui::Primitive& p : w.display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (!run || run->text.empty()) continue;
    rows[run->origin.y] += run->text;
    // The first line holds the override's opener itself, and the closer's line goes on past
    // it; every line between is inside.
    if (!run->text.starts_with("\u202E") && run->text.find("end") == std::string_view::npos) {
      const auto [at, fresh] = under.try_emplace(run->origin.y, true);
      if (run->direction_override != U'\u202E') at->second = false;
    }
  }
  ASSERT_GE(rows.size(), 3u);
  std::size_t inside = 0;
  for (const auto& [y, overridden] : under) {
    EXPECT_TRUE(overridden) << rows[y];
    ++inside;
  }
  EXPECT_GE(inside, 1u);
}

}  // namespace
}  // namespace marvek::desktop::view
