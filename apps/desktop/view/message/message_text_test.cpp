/*
 * Checks how style runs are filled, split and marked for a message text, and how code fonts and
 * formula data reach the finished element. The helpers build elements from plain inputs and reduce
 * their runs to small comparable records, so the expected results read as lists of byte ranges and
 * flags. Another test holds the one-pass splitting of drawn_runs against two dense_split passes in
 * a row.
 */
#include "view/message/message_text.hpp"

#include <gtest/gtest.h>

#include "ui/color.hpp"
#include "view/elements/rich_content.hpp"

namespace marvek::desktop::view {
namespace {

// The default weight marks a run as styled: filler runs have no weight, so `drawn` can tell the
// two apart.
PreparedRun run(std::uint64_t start, std::uint64_t end, std::optional<float> weight = 700.0F) {
  PreparedRun r;
  r.start = start;
  r.end = end;
  r.weight = weight;
  return r;
}

// Keeps only whether each style is present, so a wrong colour would still compare equal; the
// selection colour is checked separately.
struct Drawn {
  std::uint64_t start, end;
  bool styled, selected, underlined;
  friend bool operator==(const Drawn&, const Drawn&) = default;
};

// Gives an empty list when the element has no runs, so a test that cares about the unset optional
// has to look at it directly.
std::vector<Drawn> drawn(const MessageText& t) {
  std::vector<Drawn> out;
  if (!t.styled.runs) return out;
  for (const PreparedRun& r : *t.styled.runs)
    out.push_back(
        {r.start, r.end, r.weight.has_value(), r.background.has_value(), r.underline.has_value()});
  return out;
}

// The text is one letter repeated `length` times, since only its size matters to the runs.
MessageText build(std::uint64_t length, std::vector<PreparedRun> runs,
                  std::optional<ByteRange> selection, std::optional<ByteRange> link = {},
                  std::vector<ByteRange> code = {}) {
  auto text = std::make_shared<const std::string>(length, 'x');
  return message_text_element("body", text, runs, code, selection, link, nullptr, 0, nullptr, 0);
}

TEST(MessageText, RunsAreFilledAndSplitAtTheSelectionAndTheHoveredLink) {
  ui::set_light_theme(true);
  const std::vector<PreparedRun> two{run(0, 5), run(10, 12)};
  struct Case {
    const char* what;
    std::uint64_t length;
    std::vector<PreparedRun> runs;
    std::optional<ByteRange> selection;
    std::optional<ByteRange> link;
    std::vector<Drawn> expected;
  };
  // In the link case the range ends sort to 2, 4, 11, 14. Run 0-5 is cut at 2 and 4, the gap 5-10
  // lies inside both ranges and stays whole, run 10-12 is cut at 11, and the tail 12-20 at 14.
  const Case cases[] = {
      {"selection over runs and gaps",
       20,
       two,
       ByteRange{3, 15},
       std::nullopt,
       {{0, 3, true, false, false},
        {3, 5, true, true, false},
        {5, 10, false, true, false},
        {10, 12, true, true, false},
        {12, 15, false, true, false},
        {15, 20, false, false, false}}},
      {"no runs, all selected", 8, {}, ByteRange{0, 8}, std::nullopt, {{0, 8, false, true, false}}},
      {"link inside the selection carries both",
       20,
       two,
       ByteRange{2, 14},
       ByteRange{4, 11},
       {{0, 2, true, false, false},
        {2, 4, true, true, false},
        {4, 5, true, true, true},
        {5, 10, false, true, true},
        {10, 11, true, true, true},
        {11, 12, true, true, false},
        {12, 14, false, true, false},
        {14, 20, false, false, false}}},
      {"neither: runs unchanged, gaps kept",
       20,
       two,
       std::nullopt,
       std::nullopt,
       {{0, 5, true, false, false}, {10, 12, true, false, false}}},
      {"a stale range past the text styles nothing",
       6,
       {run(0, 6)},
       ByteRange{9, 12},
       std::nullopt,
       {{0, 6, true, false, false}}},
  };
  for (const Case& c : cases) {
    const MessageText t = build(c.length, c.runs, c.selection, c.link);
    EXPECT_EQ(drawn(t), c.expected) << c.what;
    // Compares pointers: if the two slots differed, what layout writes to one would not be seen
    // through the other.
    EXPECT_EQ(t.cell->slot, t.styled.layout_slot) << c.what;
  }
  // With no base runs the selected text is a single filler run, so index 0 holds the selection
  // colour.
  const MessageText t = build(8, {}, ByteRange{0, 8});
  const ui::Hsla bg = *(*t.styled.runs)[0].background;
  EXPECT_EQ(ui::to_rgba8(bg).r, 0x3B);
  EXPECT_NEAR(bg.a, 112.0F / 255.0F, 1e-6);
  ui::set_light_theme(false);
  // The element is built again after the switch, because the colour is resolved while it is built.
  EXPECT_EQ(ui::to_rgba8(*(*build(8, {}, ByteRange{0, 8}).styled.runs)[0].background).r, 0x5B);
  // Set back so that the dark theme does not carry over into tests that run later in this process.
  ui::set_light_theme(true);
  // The underline is drawn in the text's colour, 1 px, straight.
  const MessageText linked = build(4, {}, std::nullopt, ByteRange{0, 4});
  EXPECT_EQ((*linked.styled.runs)[0].underline, RunUnderline{});
  EXPECT_FALSE(build(4, {}, std::nullopt).styled.runs.has_value());
}

TEST(MessageText, TheOnePassCutMatchesSplittingAtTheLinkThenTheSelection) {
  // Runs with gaps, and a dense list whose touching runs are copied as stretches.
  const std::vector<PreparedRun> lists[] = {
      {run(2, 5), run(5, 9), run(12, 13), run(16, 20)},
      {run(0, 3), run(3, 5), run(5, 9), run(9, 12), run(12, 13), run(13, 16), run(16, 22)}};
  // Each range serves both as link and as selection, 64 pairs per list. Among them are empty,
  // equal, nested, overlapping and touching ranges, and two that run past the end at 22.
  const ByteRange ranges[] = {{0, 0},  {0, 22}, {3, 7},   {5, 9},
                              {8, 14}, {9, 12}, {13, 30}, {21, 25}};
  for (const std::vector<PreparedRun>& runs : lists) {
    for (const ByteRange& link : ranges) {
      for (const ByteRange& selection : ranges) {
        std::vector<PreparedRun> a, b, first, second;
        dense_split(
            runs, 22, link, [](PreparedRun& r) { r.underline = RunUnderline{}; }, a);
        const ui::Hsla bg = selection_background();
        // This pass reads the output of the first, so it needs a list of its own: dense_split
        // clears its output before it reads the runs.
        dense_split(
            a, 22, selection, [&](PreparedRun& r) { r.background = bg; }, b);
        const auto drawn = drawn_runs(runs, 22, link, selection, first, second);
        // Whole runs are compared, so a needless extra split fails even where the styles on both
        // sides are the same.
        EXPECT_EQ(std::vector(drawn.begin(), drawn.end()), b)
            << link.start << "-" << link.end << " / " << selection.start << "-" << selection.end;
      }
    }
  }
}

TEST(MessageText, InlineCodeUsesTheResolvedFamilyOnlyForTheResolvedName) {
  // Resolve "Mono" on this thread; a build with another setting leaves its name unresolved.
  EXPECT_EQ(resolve_code_font("MONO", {}), "mono");
  const auto code = [] {
    return build(10, {}, std::nullopt, std::nullopt, {{1, 3}, {5, 9}}).styled.code_ranges;
  };
  // Before any rich content element ran, the setting is "monospace", unresolved.
  const auto first = code();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].first, (ByteRange{1, 3}));
  EXPECT_EQ(first[1].second, std::string(configured_code_font()));
  EXPECT_TRUE(build(10, {}, std::nullopt).styled.code_ranges.empty());
}

TEST(MessageText, FormulaBlocksKeepTheirDrawnRuns) {
  auto text = std::make_shared<const std::string>("a $x$ b");
  auto formulas =
      std::make_shared<const std::vector<InlineFormula>>(std::vector{InlineFormula{{2, 5}, "x"}});
  const std::vector<PreparedRun> runs{run(0, 1)};
  const std::vector<ByteRange> code{{6, 7}};
  MessageText t = message_text_element("body", text, runs, code, ByteRange{0, 7}, std::nullopt,
                                       nullptr, 0, formulas, 1);
  ASSERT_TRUE(t.formula_runs.has_value());
  // The text has 7 bytes: run 0-1 and the gap 1-7, both covered by the selection. Without the
  // selection only the base run would be kept.
  EXPECT_EQ(t.formula_runs->size(), 2u);
  EXPECT_EQ(*t.formula_code_ranges, code);
  // The same formula list is passed again, but the count decides whether it is kept.
  t = message_text_element("body", text, runs, code, std::nullopt, std::nullopt, nullptr, 0,
                           formulas, 0);
  EXPECT_FALSE(t.formula_runs);
  EXPECT_EQ(t.formulas, nullptr);
}

}  // namespace
}  // namespace marvek::desktop::view
