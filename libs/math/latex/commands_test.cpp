/*
 * Checks the command translation first through whole conversions, then through its helper
 * functions and name lists directly. The first two tests pass LaTeX input and the expected Typst
 * text to expect_cases; with a third field of true, the second string is the expected error text
 * instead. The helper test needs no converter, and the last one compares the name tables with each
 * other.
 */
#include "math/latex/commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "math/latex/tables.hpp"
#include "math/latex/test_cases.hpp"

namespace marvek::math::latex {
namespace {

using testing::expect_cases;

// The `\not` cases cover each way a negation is written: `=` has a negated character of its own,
// `\to` gets the combining stroke U+0338 appended, and the letter `a` is also put in quotes with
// its stroke.
TEST(CommandsTest, TranslatesCommands) {
  expect_cases({
      {"\\alpha", "α"},
      {"\\frac{}{x}", "frac(\"\", x)"},
      {"\\frac12", "frac(1, 2)"},
      {"\\dfrac12", "display(frac(1, 2))"},
      {"\\tbinom{n}{k}", "inline(binom(n, k))"},
      {"\\sqrt[]{2}", "sqrt(2)"},
      {"\\xrightarrow[]{f}", "stretch(→)^(f)"},
      {"\\xleftarrow[g]{f}", "stretch(←)^(f)_(g)"},
      {"\\overbrace{a+b}^{n}", "overbrace(a + b, n)"},
      {"\\overbrace{a+b}_{n}", "overbrace(a + b)_(n)"},
      {"\\underbrace{a}_{n}", "underbrace(a, n)"},
      {"\\overset{!}{=}", "limits(=)^(!)"},
      {"\\underset{x}{\\min}", "limits(limits(op(\"min\")))_(x)"},
      {"\\operatorname*{arg\\,max}", "limits(op(\"arg max\"))"},
      {"\\operatorname{}", "op(\"\")"},
      {"\\operatornamewithlimits{ess}", "limits(op(\"ess\"))"},
      {"\\DeclareMathOperator{\\Tr}{x}", "op(\"\") class(\"normal\", x)"},
      {"\\sin x", "op(\"sin\") x"},
      {"\\liminf_n", "limits(op(\"lim inf\"))_(n)"},
      {"a \\pmod{n}", "a quad \\( op(\"mod\") thin n \\)"},
      {"a \\pod{n}", "a quad \\( n \\)"},
      {"a \\bmod b", "a op(\"mod\") b"},
      {"\\mathbf{x}", "upright(bold(x))"},
      {"\\mathnormal{x}", "x"},
      {"\\hat x \\ddot{y} \\cancel{z}", "hat(x) dot.double(y) cancel(z)"},
      {"\\not=", "≠"},
      {"\\not\\in", "∉"},
      {"\\not\\le", "≰"},
      {"\\not\\leq", "≰"},
      {"\\not a", "\"a\u0338\""},
      {"\\not\\to", "→\u0338"},
      {"\\not\\wp", "\"℘\u0338\""},
      {"\\not\\ne", "≠\u0338"},
      {"\\not{abc}", "class(\"normal\", a b c)"},
      {"\\hspace*{1cm}", "med"},
      {"\\kern{3mu}", "med"},
      {"\\phantom{x}", ""},
      {"\\text{if $x>0$}", "\"if \" x > 0"},
      {"\\text{\\$5}", "\"$5\""},
      {"\\text{}", "\"\""},
      {"\\text{a \\LaTeX\\ \\foo{}b~c \"q\" \\\\}", "\"a LaTeX b\u00a0c \\\"q\\\"  \""},
      {"\\textbf{ab}", "bold(\"ab\")"},
      {"\\text{if } x", "\"if \" x"},
      {"\\fbox{a}", "\"a\""},
      {"\\colorbox{red}{a $b$}", "\"a \" b"},
      {"\\textcolor{red}{x}", "class(\"normal\", x)"},
      {"\\mathrel{x}", "class(\"relation\", x)"},
      {"\\bigl. x \\bigr)", "x \\)"},
      {"\\middle|", "mid(|)"},
      {"\\middle.", ""},
      {"\\Big\\langle", "\\⟨"},
      {"\\substack{a \\\\ b}", "a \\ b"},
      {"\\label{eq:1} x \\tag*{1}", "x"},
      {"a\\,b\\;c\\ d\\!e", "a thin b thick c space d e"},
      {"\\{ \\} \\_ \\# \\& \\% \\|", "\\{ \\} \\_ \\# \\& % ‖"},
      {"\\quad \\qquad \\enspace", "quad wide space.en"},
      {"a \\newline[2pt] b", "a \\ b"},
      {"x^\\alpha", "x^(α)"},
  });
}

// After `x^` a command is read as a single argument and not as part of a sequence. That is why
// `\end` and `\right` report other texts here than convert_sequence gives, and why the style
// switch `\bf` counts as unknown.
TEST(CommandsTest, ReportsCommandErrors) {
  expect_cases({
      {"\\Alpha", "unknown command \\Alpha", true},
      {"\\frac{1}", "an argument is missing", true},
      {"\\frac}", "an argument is missing", true},
      {"\\phantom{\\foo}", "unknown command \\foo", true},
      {"\\text{a$b}", "a $ in text is not closed", true},
      {"\\text{a", "a group is not closed", true},
      {"\\text}", "an argument is missing", true},
      {"x^\\end", "\\end without its opening", true},
      {"x^\\right", "\\right without its opening", true},
      {"x^\\bf", "unknown command \\bf", true},
      {"\\text{$x^$}", "an argument is missing", true},
      {"\\bigl x", "a delimiter is missing", true},
      {"\\middle", "a delimiter is missing", true},
      {"\\text{" + std::string(33, '{') + std::string(33, '}') + "}", "nested too deeply", true},
  });
}

TEST(CommandsTest, HelpersFollowTheirTextRules) {
  // The quote and the backslash each gain a backslash, while the control character turns into a
  // space.
  EXPECT_EQ(quote_string("a\"b\\c\x01"), "\"a\\\"b\\\\c \"");
  // `\quad` becomes a space, the braces vanish, `\textbackslash` swallows the space that ends its
  // name, and the lone backslash at the end is dropped.
  EXPECT_EQ(unescape_text("\\quad{x}\\textbackslash \\%\\"), " x\\%");
  EXPECT_EQ(trim_output_end("a \\ "), 4u);    // an escaped space stays
  EXPECT_EQ(trim_output_end("a \\\\ "), 4u);  // an escaped backslash does not escape the space
  // Lengths are in bytes: U+2003 takes three in UTF-8, so 7 bytes shrink to 1 here, and in the
  // next case the escaped one survives as 1 + 3 = 4.
  EXPECT_EQ(trim_output_end("a\u2003\u2003"), 1u);
  EXPECT_EQ(trim_output_end("\\\u2003 "), 4u);
  EXPECT_TRUE(char_needs_quotes(U'\u0600'));
  EXPECT_FALSE(char_needs_quotes(U'a'));
  // Being outside ASCII, or being a combining mark, is not enough to require quotes.
  EXPECT_FALSE(char_needs_quotes(U'\u00e9'));
  EXPECT_FALSE(char_needs_quotes(U'\u0301'));
}

TEST(CommandsTest, KnowsExactlyTheRuleNames) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < command_rule_count(); ++i) names.insert(command_rule_name(i));
  for (const NamedText& e : math_font_table()) names.insert(e.name);
  for (const NamedText& e : text_font_table()) names.insert(e.name);
  // The set merges repeated names, so this counts distinct ones; adding or removing a rule or font
  // name means adjusting the number.
  EXPECT_EQ(names.size(), 215u);
  // find_command reports one kind and one index per name, so a symbol or style name must not also
  // be a rule or font name.
  for (const NamedText& e : symbol_table()) EXPECT_FALSE(names.contains(e.name)) << e.name;
  for (const StyleSwitch& e : style_switch_table()) EXPECT_FALSE(names.contains(e.name)) << e.name;
}

}  // namespace
}  // namespace marvek::math::latex
