/*
 * Runs the reader over tables of formulas and then probes its limits and tokens directly. The
 * tables go through expect_cases, where a row is a formula with the expected markup, or, when it
 * ends in `true`, with the expected error text. The last two tests bypass the tables: they build a
 * Converter by hand, set its buffer, input or position, and call the reader's functions on it.
 */
#include "math/latex/converter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "math/latex/test_cases.hpp"

namespace marvek::math::latex {
namespace {

using testing::Case;
using testing::expect_cases;

std::string nested_braces(int n) { return std::string(n, '{') + "x" + std::string(n, '}'); }

// A number stays one atom (`1.5.` gives `1.5 .`) until a script follows it. Then the script binds
// to the last character alone, so `12^3` becomes `1 2^(3)` and `1.^2` becomes `1 .^(2)`.
TEST(ReaderTest, ConvertsAtomsGroupsScriptsAndNumbers) {
  // The string starts with one wrapper and the loop adds 31, which makes 32, the deepest nesting
  // kMaxDepth allows. The 33 braces in the error test are the first count refused.
  std::string braces32 = "class(\"normal\", x)";
  for (int i = 1; i < 32; ++i) braces32 = "class(\"normal\", " + braces32 + ")";
  expect_cases({
      {"", ""},
      {"% only a comment", ""},
      {"ab", "a b"},
      {"a b", "a b"},
      {"a %note\n b", "a b"},
      {"{}", "\"\""},
      {"{x}", "class(\"normal\", x)"},
      {"x^2_3", "x^(2)_(3)"},
      {"x''", "x''"},
      {"^2", "\"\"^(2)"},
      {"x^23", "x^(2) 3"},
      {"x^{23}", "x^(23)"},
      {"12^3", "1 2^(3)"},
      {"3.14^2", "3.1 4^(2)"},
      {"1.5.", "1.5 ."},
      {"1.^2", "1 .^(2)"},
      {"\\sum\\limits_{k}", "limits(∑)_(k)"},
      {"\\int\\nolimits^1", "scripts(∫)^(1)"},
      {"\\relax^2", "\"\"^(2)"},
      {"a~b", "a space.nobreak b"},
      {"(x)", "\\( x \\)"},
      {"a\\$", "a \\$"},
      {"x\u0001y", "x y"},
      {"\u00e9\u2003\u2329", "é \\\u2329"},
      {"\u0600", "\"\u0600\""},
      {nested_braces(32), braces32},
      {"\\left( x \\right)", "lr(\\( x \\))"},
      {"\\left. x \\right)", "lr(x \\))"},
      {"\\left.\\right.", "\"\""},
      {"\\left\\langle x \\right\\rangle", "lr(\\⟨ x \\⟩)"},
      {"\\color{red} x", "x"},
      {"{\\bf x y}", "class(\"normal\", upright(bold(x y)))"},
      {"a \\rm b c", "a upright(b c)"},
      {"\\displaystyle", ""},
      {"a \\\\", "a \\ "},
      {"\\sqrt[3]{x}", "root(3, x)"},
  });
}

TEST(ReaderTest, ReportsItsErrors) {
  expect_cases({
      {"x^2^3", "a double superscript or subscript", true},
      {"x_1_2", "a double superscript or subscript", true},
      {nested_braces(33), "nested too deeply", true},
      {"x\\", "a backslash at the end", true},
      {"}", "an unopened }", true},
      {"{x", "a group is not closed", true},
      {"x^", "an argument is missing", true},
      {"x^^", "an argument is missing", true},
      {"x^'", "a misplaced ^ or _", true},
      {"\\sqrt[2", "an optional argument is not closed", true},
      {"\\left( x", "\\left without \\right", true},
      {"x \\right)", "\\right without \\left", true},
      {"\\end{x}", "\\end without \\begin", true},
      {"\\begin{matrix} a", "an environment is not ended", true},
      {"\\\\[4pt", "an optional argument is not closed", true},
  });
}

TEST(ReaderTest, LimitsTheOutput) {
  // The input limit keeps real formulas far below the output limit, so the limit is tested on
  // the converter itself: an atom may end just before byte 65,536.
  Converter c;
  // `emit` adds the text and one space, so two free bytes are just enough for "y" and one free
  // byte is not.
  c.out.assign(kMaxOutput - 2, 'x');
  ASSERT_TRUE(emit(c, "y"));
  EXPECT_EQ(c.out.size(), kMaxOutput);
  c.out.assign(kMaxOutput - 1, 'x');
  const auto too_long = emit(c, "y");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "too long");
  EXPECT_TRUE(check_output_length(kMaxOutput));
  EXPECT_FALSE(check_output_length(kMaxOutput + 1));

  // The scripts of an atom check the output they leave.
  c.out.assign(kMaxOutput - 4, 'x');
  // With four bytes free, `^(2)` alone would end exactly at the limit; the space that follows an
  // atom takes it over.
  c.input = "^2";
  c.pos = 0;
  const auto scripts = convert_scripts(c, 0);
  ASSERT_FALSE(scripts);
  EXPECT_EQ(scripts.error().message(), "too long");
}

TEST(ReaderTest, TokensCompareByKindNameAndCharacter) {
  Converter c;
  // The first token is 6 bytes long: the backslash and the name, without the spaces after it.
  // Those spaces fill bytes 6 and 7, the second command starts at 8, the brace is byte 14 and `x`
  // is byte 15, where a peek must leave the position.
  c.input = "\\alpha  \\alpha{x";
  const Token a = *take_token(c);
  const Token b = *take_token(c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.length, 6u);
  EXPECT_EQ(take_token(c)->kind, TokenKind::OpenBrace);
  const Token x = *peek_token(c);
  EXPECT_TRUE(x.is_char('x'));
  EXPECT_EQ(c.pos, 15u);
  c.input = "\\,";
  c.pos = 0;
  EXPECT_TRUE(peek_token(c)->is_command(","));
}

}  // namespace
}  // namespace marvek::math::latex
