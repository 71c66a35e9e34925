/*
 * Checks when share_glyph_runs hands out one array for two lists. Each row of the table pairs two
 * lists and says whether they should be shared, and the loop tells by comparing the returned
 * pointers.
 */
#include "document/glyph_runs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marvek::desktop::document {
namespace {

using view::PreparedRun;

PreparedRun run(std::uint64_t start, std::uint64_t end) {
  PreparedRun r;
  r.start = start;
  r.end = end;
  return r;
}

TEST(GlyphRuns, OneArrayServesBothOnlyWhenEveryRunIsTheSame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  PreparedRun bold = run(0, 4);
  bold.weight = 700.0F;
  bold.color = ui::Hsla{0.5F, 0.5F, 0.5F, 1.0F};
  bold.underline = view::RunUnderline{};
  PreparedRun negative_zero = bold;
  negative_zero.color->h = -0.0F;  // the same value, other bits
  PreparedRun zero = bold;
  zero.color->h = 0.0F;
  // Weights are compared by value and a NaN equals nothing, so this run does not match its own
  // copy. The NaN colour below does, since colours are compared by bits.
  PreparedRun nan_weight = bold;
  nan_weight.weight = nan;
  PreparedRun nan_colour = bold;
  nan_colour.color->l = nan;
  PreparedRun thicker = bold;
  thicker.underline->thickness = 2.0F;
  PreparedRun italic = bold;
  italic.italic = false;  // set, even to false, is not unset
  struct Case {
    const char* name;
    std::vector<PreparedRun> a;
    std::vector<PreparedRun> b;
    bool shared;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"the same runs", {bold, run(4, 9)}, {bold, run(4, 9)}, true},
      {"a NaN colour with the same bits", {nan_colour}, {nan_colour}, true},
      {"other offsets", {run(0, 4)}, {run(0, 5)}, false},
      {"another length", {bold}, {bold, run(4, 9)}, false},
      {"-0 against +0 in a colour", {negative_zero}, {zero}, false},
      {"a NaN weight", {nan_weight}, {nan_weight}, false},
      {"another underline", {bold}, {thicker}, false},
      {"an italic flag", {bold}, {italic}, false},
  };
  for (const Case& c : cases) {
    const auto [first, second] = share_glyph_runs(c.a, c.b);
    // Empty lists must give arrays too, not null pointers; the size checks below dereference both.
    ASSERT_TRUE(first && second) << c.name;
    // Compares the pointers, not the runs: equal contents in two separate arrays would not count
    // as shared.
    EXPECT_EQ(first == second, c.shared) << c.name;
    EXPECT_EQ(first->size(), c.a.size()) << c.name;
    EXPECT_EQ(second->size(), c.b.size()) << c.name;
  }
}

}  // namespace
}  // namespace marvek::desktop::document
