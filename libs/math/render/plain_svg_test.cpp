/*
 * Checks the plain reader and painter against librsvg and against hand-written pages. Canvas wraps
 * a cairo image whose alpha bytes come out as a string, so two drawings compare with one equality.
 * The drawing tests look at those bytes, while the parsing tests look at whether read_plain_svg
 * returns a page and at the numbers it holds.
 */
#include "math/render/plain_svg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "build_paths.hpp"

namespace marvek::math::render {
namespace {

struct Canvas {
  // The context is made from the surface, so `surface` must stay declared before `cr`: members are
  // initialised in that order and destroyed in reverse.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr;
  int width, height;
  int step;
  Canvas(int w, int h, cairo_format_t format = CAIRO_FORMAT_ARGB32)
      : surface(cairo_image_surface_create(format, w, h), cairo_surface_destroy),
        cr(cairo_create(surface.get()), cairo_destroy),
        width(w),
        height(h),
        step(format == CAIRO_FORMAT_A8 ? 1 : 4) {}
  std::string alpha() {
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::string out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows start at multiples of the stride, which can exceed width times step. With stride 80
        // and 4 bytes per pixel, x = 2 and y = 1 read byte 80 + 8 + 3 = 91, the alpha on a
        // little-endian machine.
        out.push_back(static_cast<char>(data[y * stride + x * step + (step == 4 ? 3 : 0)]));
      }
    }
    return out;
  }
};

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(MARVEK_MATH_RENDER_TESTDATA) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double points(const std::string& svg, const std::string& attribute) {
  // The leading space keeps "width" from matching inside "stroke-width". The 3 below skips that
  // space, the "=" and the quote, and stod stops at the unit, so "10pt" gives 10.
  const auto at = svg.find(" " + attribute + "=\"");
  return std::stod(svg.substr(at + attribute.size() + 3));
}

// Engine pages (glyphs through symbols, strokes, transforms, offsets in `use`) at sizes from the
// smallest to the largest, against librsvg byte for byte, on ARGB and on alpha-only surfaces.
TEST(PlainSvg, DrawsEnginePagesAsLibrsvgDoes) {
  for (const char* name :
       {"x2.svg", "frac.svg", "sqrt.svg", "vmatrix.svg", "lim.svg", "offsets.svg"}) {
    const std::string svg = fixture(name);
    ASSERT_FALSE(svg.empty()) << name;
    ASSERT_TRUE(read_plain_svg(svg).has_value()) << name;
    const double w = points(svg, "width"), h = points(svg, "height");
    for (const double size : {4.0, 14.0, 20.0, 24.0, 32.0, 57.3, 128.0}) {
      SCOPED_TRACE(testing::Message() << name << " at " << size);
      // The same factor as in render_formula. The surface is rounded to whole pixels while the
      // viewport keeps the exact size, so the fit and centring are compared as well.
      const double scale = size / 10;
      const int pw = static_cast<int>(std::round(w * scale));
      const int ph = static_cast<int>(std::round(h * scale));
      if (pw > 4096) continue;
      Canvas ours(pw, ph), alpha_only(pw, ph, CAIRO_FORMAT_A8), theirs(pw, ph);
      ASSERT_TRUE(draw_svg(svg, ours.cr.get(), w * scale, h * scale));
      paint_plain_svg(*read_plain_svg(svg), alpha_only.cr.get(), w * scale, h * scale);
      ASSERT_TRUE(draw_svg_with_librsvg(svg, theirs.cr.get(), w * scale, h * scale));
      const std::string b = theirs.alpha();
      // Two blank images would compare equal, so the reference must hold some ink before a match
      // means anything.
      ASSERT_NE(b.find_first_not_of('\0'), std::string::npos);
      EXPECT_TRUE(ours.alpha() == b);
      EXPECT_TRUE(alpha_only.alpha() == b);
    }
  }
}

// What is not the engine's plain form is left to librsvg.
TEST(PlainSvg, RefusesAnythingElse) {
  const std::string head =
      "<svg viewBox=\"0 0 10 10\" width=\"10pt\" height=\"10pt\" "
      "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
  const std::string glyph =
      "<defs id=\"glyph\"><symbol id=\"g1\" overflow=\"visible\"><path d=\"M 0 0 c 1 1 2 2 3 0 "
      "Z\"/></symbol></defs>";
  const auto page = [&](const std::string& body) { return head + body + "</svg>"; };
  // These two pages must pass first: they show that the shared head, glyph and page() wrapper are
  // accepted, so a refusal below stems from what its entry adds. The `use` here stands before the
  // symbol it names.
  ASSERT_TRUE(read_plain_svg(page("<g transform=\"matrix(1 0 0 -1 1 9)\"><use xlink:href=\"#g1\" "
                                  "x=\"0.5\" y=\"0\" fill=\"#000000\"/></g>" +
                                  glyph))
                  .has_value());
  ASSERT_TRUE(read_plain_svg(page("<path d=\"M1,1L5,5h1v-1Z\" stroke=\"#000\" "
                                  "stroke-width=\"0.5\"/>"))
                  .has_value());
  // Most entries differ from an accepted page in one point. "L 5 5" has no move before it,
  // "#00000" has a length that is neither 4 nor 7, and the reference inside `class` is refused
  // although that attribute is otherwise ignored.
  const std::string refused[] = {
      page("<rect width=\"5\" height=\"5\"/>"),
      page("<g opacity=\"0.5\"><path d=\"M 0 0 L 5 5 Z\"/></g>"),
      page("<g transform=\"translate(1 2)\"><path d=\"M 0 0 L 5 5 Z\"/></g>"),
      page("<path d=\"M 0 0 A 1 1 0 0 1 5 5\"/>"),
      page("<path d=\"M 0 0 Q 1 1 5 5\"/>"),
      page("<path d=\"L 5 5\"/>"),
      page("<path d=\"M 0 0 L 5\"/>"),
      page("<path d=\"M 0 0\" fill=\"url(#a)\"/>"),
      page("<path d=\"M 0 0\" fill=\"red\"/>"),
      page("<path d=\"M 0 0\" fill=\"#00000\"/>"),
      page("<use xlink:href=\"#missing\"/>" + glyph),
      page("<use xlink:href=\"#g1\"/><defs><symbol id=\"g1\"><path d=\"M 0 0\"/></symbol></defs>"),
      page("<use xlink:href=\"#g1\"/><defs><symbol id=\"g1\" overflow=\"visible\"><use "
           "xlink:href=\"#g1\"/></symbol></defs>"),
      page("<use xlink:href=\"#g1\"/>" + glyph + glyph),
      page("<!-- a comment --><path d=\"M 0 0\"/>"),
      page("text<path d=\"M 0 0\"/>"),
      page("<path d=\"M 0 0\" class=\"a&amp;b\"/>"),
      page("<path d='M 0 0'/>"),
      page("<path d=\"M 0 0\" d=\"M 1 1\"/>"),
      page("<g><path d=\"M 0 0\"/>"),
      page("<g></path>"),
      head + "<path d=\"M 0 0\"/>",
      page("") + "<svg viewBox=\"0 0 1 1\"></svg>",
      "<svg width=\"10pt\"></svg>",
      "<svg viewBox=\"0 0 0 10\"></svg>",
      "<svg viewBox=\"0 0 10\"></svg>",
      "",
  };
  for (const auto& svg : refused) EXPECT_FALSE(read_plain_svg(svg).has_value()) << svg;
}

// A refused page still draws, through librsvg.
TEST(PlainSvg, DrawSvgFallsBackToLibrsvg) {
  const std::string svg =
      "<svg viewBox=\"0 0 10 10\" width=\"10pt\" height=\"10pt\" "
      "xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"2\" y=\"2\" width=\"6\" height=\"6\"/></svg>";
  ASSERT_FALSE(read_plain_svg(svg).has_value());
  Canvas canvas(20, 20);
  ASSERT_TRUE(draw_svg(svg, canvas.cr.get(), 20, 20));
  // The rectangle spans 2 to 8 of 10 units, so 4 to 16 of 20 pixels; index 10 * 20 + 10 is the
  // pixel at (10,10), well inside and fully covered.
  EXPECT_EQ(static_cast<unsigned char>(canvas.alpha()[10 * 20 + 10]), 255);
  EXPECT_FALSE(draw_svg("not svg", canvas.cr.get(), 20, 20));
}

// Numbers read through the fast path and the full conversion alike.
TEST(PlainSvg, ReadsNumbersCorrectlyRounded) {
  // The 15-digit integer is the longest text the single division takes; longer ones and those with
  // an exponent go through from_chars. 9007199254740993 is 2^53 + 1, which no double holds, so
  // both sides must round it alike.
  const std::pair<const char*, double> cases[] = {
      {"0.46000004", 0.46000004},
      {"-0.4500003", -0.4500003},
      {"+5.", 5.0},
      {".5", 0.5},
      {"-0", -0.0},
      {"123456789012345", 123456789012345.0},
      {"0.1234567890123456789", 0.1234567890123456789},
      {"1e-3", 1e-3},
      {"2.5E+2", 250.0},
      {"9007199254740993", 9007199254740993.0},
  };
  for (const auto& [text, value] : cases) {
    // The number sits in path data because path coordinates keep double precision, while lengths
    // and transforms are cut to single.
    const std::string svg =
        std::string("<svg viewBox=\"0 0 1 1\"><path d=\"M ") + text + " 0 L 1 1\"/></svg>";
    const auto page = read_plain_svg(svg);
    ASSERT_TRUE(page.has_value()) << text;
    ASSERT_EQ(page->paths.size(), 1u);
    EXPECT_EQ(page->paths[0].points[0], value) << text;
    // -0.0 == 0.0 holds, so only the sign bit shows a lost minus.
    EXPECT_EQ(std::signbit(page->paths[0].points[0]), std::signbit(value)) << text;
  }
}

}  // namespace
}  // namespace marvek::math::render
