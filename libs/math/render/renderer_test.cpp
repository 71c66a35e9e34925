/*
 * Pins down the renderer's helpers one at a time, from the Typst source text and the first-line
 * cut to pixel sizes, baselines, coverage bytes and reply texts. No test starts the engine process
 * or calls render_formula, so these run on literals alone. The size and first-line checks are
 * tables of cases run through one loop.
 */
#include "math/render/renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace marvek::math::render {
namespace {

TEST(FormulaSource, PreambleAndDelimitersByteForByte) {
  // Spelled out instead of taken from kPreamble, so that an edit to the constant fails here.
  const std::string preamble =
      "#set page(width: auto, height: auto, margin: 1pt, fill: none)\n"
      "#set text(font: \"New Computer Modern Math\", size: 10pt, top-edge: \"bounds\", "
      "bottom-edge: \"bounds\", fallback: false)\n";
  EXPECT_EQ(formula_source("x^2", false), preamble + "$x^2$");
  // Typst reads an equation with spaces inside the dollars as a block, so those two spaces carry
  // the whole difference.
  EXPECT_EQ(formula_source("x^2", true), preamble + "$ x^2 $");
  // The probe keeps the formula in front, so the equation lies where it lies in the page.
  EXPECT_TRUE(baseline_probe("x^2", false).starts_with(preamble + "$x^2$#context"));
  EXPECT_TRUE(baseline_probe("x^2", true).starts_with(preamble + "$display(x^2)$#context"));
}

TEST(FirstLine, BreaksOnlyAtTheTopLevel) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a & = b \\ c & = d", "a & = b"},
      {"x^2", "x^2"},
      {"mat(a \\ b)", "mat(a \\ b)"},     // inside a call
      {"\"a \\ b\" \\ c", "\"a \\ b\""},  // inside a string
      {"\\( a \\ b", "\\( a"},            // an escaped parenthesis opens nothing
      {"a \\", "a"},
  };
  for (const auto& [typst, line] : cases) EXPECT_EQ(first_line(typst), line) << typst;
  // The block form keeps only its first line, while the inline form keeps both lines and the
  // break.
  EXPECT_TRUE(baseline_probe("a \\ b", true).find("$display(a)$") != std::string::npos);
  EXPECT_TRUE(baseline_probe("a \\ b", false).find("$a \\ b$") != std::string::npos);
}

TEST(PixelSize, LimitsBeforeRasterising) {
  struct Case {
    double w, h, scale;
    bool ok;
    // These stay 0 for refused cases and are not compared there.
    std::uint32_t pw = 0, ph = 0;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {4096, 512, 1, true, 4096, 512},  // exactly 2,097,152 pixels
      {4096, 513, 1, false},
      {4096.4, 10, 1, true, 4096, 10},
      {4096.5, 10, 1, false},  // halves round away from zero
      {10, 1024.5, 1, false},
      {0.4, 10, 1, false},
      {0.5, 0.5, 1, true, 1, 1},
      {400, 20, 12.8, false},  // 5,120 pixels wide at size 128
      {400, 20, 1.6, true, 640, 32},
      {nan, 10, 1, false},
      {10, 10, nan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.scale);
    const auto size = pixel_size(c.w, c.h, c.scale);
    // A wrong verdict ends the test here, so the size below is read only after both sides agree.
    ASSERT_EQ(size.has_value(), c.ok);
    if (size) {
      EXPECT_EQ(size->width, c.pw);
      EXPECT_EQ(size->height, c.ph);
    }
  }
}

TEST(BaselinePixels, RoundsAndClampsToTheImage) {
  EXPECT_EQ(baseline_pixels(9.28, 2.0, 21), 19u);
  EXPECT_EQ(baseline_pixels(9.25, 2.0, 21), 19u);  // 18.5 rounds up
  EXPECT_EQ(baseline_pixels(50, 2.0, 21), 21u);
  EXPECT_EQ(baseline_pixels(-3, 2.0, 21), 0u);
  EXPECT_EQ(baseline_pixels(std::nan(""), 2.0, 21), 0u);
  // The product is 1.28e13, more than 32 bits hold, so the limit has to apply before the value is
  // narrowed.
  EXPECT_EQ(baseline_pixels(1e12, 12.8, 1024), 1024u);
}

TEST(CutChars, CountsScalarValuesNotBytes) {
  const std::string long_ascii(250, 'e');
  EXPECT_EQ(cut_chars(long_ascii, 200), std::string(200, 'e'));
  std::string wide;
  for (int i = 0; i < 201; ++i) wide += "\xc3\xa9";  // é
  // 200 characters of two bytes each.
  EXPECT_EQ(cut_chars(wide, 200).size(), 400u);
  EXPECT_EQ(cut_chars("short", 200), "short");
}

TEST(AlphaChannel, EveryFourthByteFromByteThree) {
  const std::uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255};
  // Twelve bytes are three pixels, with coverage at offsets 3, 7 and 11.
  EXPECT_EQ(alpha_channel(rgba), (std::vector<std::uint8_t>{4, 8, 255}));
}

TEST(RenderError, ReplyTexts) {
  EXPECT_EQ(RenderError::image_too_large().message(), "too large to show");
  EXPECT_EQ(RenderError::unsupported_size().message(), "unsupported size");
  EXPECT_EQ(RenderError::typesetting("unknown variable: q").message(), "unknown variable: q");
}

}  // namespace
}  // namespace marvek::math::render
