/*
 * Checks the fixed-advance text system on one line of mixed-width UTF-8: byte offsets map to x
 * positions and back, and styled runs are placed one after another. The expected numbers follow
 * from characters that start at bytes 0, 1, 3 and 6 and end at 7, each 10 px wide.
 */
#include "ui/text_system.hpp"

#include <gtest/gtest.h>

namespace marvek::ui {
namespace {

// "aé€b": 1, 2, 3 and 1 bytes; at 20 px and half an em every character is 10 px wide.
constexpr std::string_view kLine =
    "a\xC3\xA9\xE2\x82\xAC"
    "b";
const FontSpec kFont{{}, 20};

TEST(FixedAdvanceText, OffsetsAndPositionsMapBothWays) {
  FixedAdvanceTextSystem ts;
  struct Case {
    float x;
    std::optional<std::uint32_t> exact;
    std::uint32_t nearest;
  };
  // The exact index is the start of the character under x, the nearest one the closer edge: "€"
  // spans 20 to 30 px, so 24 gives 3 and 3, while 26 gives 3 and 6. Outside the line there is no
  // exact index, and the nearest clamps to 0 or 7.
  for (const Case& c : {Case{-1, std::nullopt, 0}, Case{0, 0, 0}, Case{4, 0, 0}, Case{6, 0, 1},
                        Case{14, 1, 1}, Case{24, 3, 3}, Case{26, 3, 6}, Case{39.9f, 6, 7},
                        Case{40, std::nullopt, 7}, Case{99, std::nullopt, 7}}) {
    EXPECT_EQ(ts.index_for_x(kFont, kLine, c.x), c.exact) << c.x;
    EXPECT_EQ(ts.closest_index_for_x(kFont, kLine, c.x), c.nearest) << c.x;
  }
  EXPECT_EQ(ts.x_for_index(kFont, kLine, 0), 0);
  EXPECT_EQ(ts.x_for_index(kFont, kLine, 3), 20);
  EXPECT_EQ(ts.x_for_index(kFont, kLine, 4), 20);  // inside "€": counts from its start
  EXPECT_EQ(ts.x_for_index(kFont, kLine, 7), 40);
  EXPECT_EQ(ts.x_for_index(kFont, kLine, 99), 40);
}

TEST(FixedAdvanceText, RunsArePlacedAndTheLastLookCoversTheRest) {
  FixedAdvanceTextSystem ts;
  const Hsla red{0, 1, 0.5f, 1}, blue{0.66f, 1, 0.5f, 1};
  std::vector<TextRun> runs{{2, red, std::nullopt, Underline{red}, std::nullopt},
                            {1, blue, blue, std::nullopt, red}};
  std::vector<ShapedRun> out;
  ts.shape_runs(kFont, kLine, runs, out);
  // The first run ends inside "é": it stops at the boundary before it.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].begin, 0u);
  EXPECT_EQ(out[0].end, 1u);
  EXPECT_EQ(out[0].width, 10);
  EXPECT_TRUE(out[0].underline.has_value());
  EXPECT_EQ(out[1].begin, 1u);
  EXPECT_EQ(out[1].end, 7u);
  EXPECT_EQ(out[1].x, 10);
  EXPECT_EQ(out[1].width, 30);
  EXPECT_EQ(out[1].background, blue);
  EXPECT_EQ(out[1].strikethrough, red);

  ts.shape_runs(kFont, kLine, {}, out);
  EXPECT_TRUE(out.empty());

  // A name given twice comes back once, and the result is sorted.
  ts.set_font_families({"Serif", "Mono", "Serif"});
  EXPECT_EQ(ts.font_families(), (std::vector<std::string>{"Mono", "Serif"}));
}

}  // namespace
}  // namespace marvek::ui
