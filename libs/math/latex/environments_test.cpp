/*
 * Runs LaTeX matrix, cases and alignment environments through the converter and compares the Typst
 * markup or the error text. Each test hands a table of formulas to expect_cases, which converts
 * them one at a time. The large inputs for the cell limit come from matrix_of instead of being
 * written out.
 */
#include "math/latex/environments.hpp"

#include <gtest/gtest.h>

#include "math/latex/test_cases.hpp"

namespace marvek::math::latex {
namespace {

using testing::expect_cases;

// Puts twenty cells in a row: cell 0 is a bare 1, a multiple of 20 opens a row with two
// backslashes, other cells follow an ampersand. So matrix_of(41) has rows of 20, 20 and 1.
std::string matrix_of(int cells) {
  std::string latex = "\\begin{matrix}";
  for (int i = 0; i < cells; ++i) latex += i % 20 == 0 ? (i == 0 ? "1" : "\\\\1") : "&1";
  return latex + "\\end{matrix}";
}

TEST(EnvironmentsTest, ConvertsTheThreeFamilies) {
  // A trailing row break adds no empty row, while an empty cell before another cell becomes "" to
  // keep its column.
  expect_cases({
      {"\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", "mat(delim: \"(\", a, b; c, d)"},
      {"\\begin{pmatrix} a & \\\\ c & d \\end{pmatrix}", "mat(delim: \"(\", a, \"\"; c, d)"},
      {"\\begin{pmatrix} a & b \\\\ \\end{pmatrix}", "mat(delim: \"(\", a, b)"},
      {"\\begin{pmatrix} a \\newline \\\\ \\end{pmatrix}", "mat(delim: \"(\", a \\ )"},
      {"\\begin{matrix} a \\\\ \\end{matrix}", "mat(delim: #none, a)"},
      {"\\begin{matrix}a\\end{matrix}", "mat(delim: #none, a)"},
      {"\\begin{Vmatrix*}[r] a \\end{Vmatrix*}", "mat(delim: \"‖\", a)"},
      {"\\begin{array}{cc} a & b \\end{array}", "mat(delim: #none, a, b)"},
      {"\\begin{bmatrix} a \\\\[2pt] b \\end{bmatrix}", "mat(delim: \"[\", a; b)"},
      {"\\begin{cases} x & y \\\\ z & w \\end{cases}", "cases(& x && quad y, & z && quad w)"},
      {"\\begin{cases} x \\end{cases}^2", "cases(& x)^(2)"},
      {"\\begin{cases} x \\\\ \\end{cases}", "cases(& x)"},
      {"\\begin{cases} x \\newline \\\\ \\end{cases}", "cases(& x \\ )"},
      {"\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}", "a & = b \\ c & = d"},
      {"\\begin{align*} a \\\\ \\end{align*}", "a"},
      {"\\begin{alignat}{2} a & b \\end{alignat}", "a & b"},
      {"\\begin{ matrix } a \\end{matrix}", "mat(delim: #none, a)"},
      {"\\begin{matrix} {\\bf a} & \\bf b \\end{matrix}",
       "mat(delim: #none, class(\"normal\", upright(bold(a))), upright(bold(b)))"},
  });
}

TEST(EnvironmentsTest, AllowsFourHundredCells) {
  std::string row = "1" + std::string(19 * 3, ' ');
  // The row starts as 1 plus 57 spaces, and step i overwrites three of them; step 19 fills offsets
  // 55 to 57, exactly the end.
  for (int i = 1; i < 20; ++i) row.replace(1 + 3 * (i - 1), 3, ", 1");
  std::string expected = "mat(delim: #none, " + row;
  for (int r = 1; r < 20; ++r) expected += "; " + row;
  expect_cases({{matrix_of(400), expected + ")"}});
}

TEST(EnvironmentsTest, ReportsEnvironmentErrors) {
  // The pair of 200 and 201 cells fails although neither matrix passes 400 alone, so the limit
  // counts across the whole formula.
  expect_cases({
      {"\\begin{pmatrix} x \\end{bmatrix}", "\\begin{pmatrix} ended by \\end{bmatrix}", true},
      {"\\begin{foo} x \\end{foo}", "unknown environment foo", true},
      {matrix_of(401), "more than 400 cells", true},
      {matrix_of(200) + matrix_of(201), "more than 400 cells", true},
      {"\\begin{matrix} a", "an environment is not ended", true},
      {"\\begin{matrix} {a \\end{matrix}", "\\end without \\begin", true},
      {"\\begin{matrix} \\left( a \\end{matrix}", "\\end without \\begin", true},
      {"\\begin{matrix} a }", "an unopened }", true},
  });
}

}  // namespace
}  // namespace marvek::math::latex
