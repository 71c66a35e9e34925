/*
 * Checks the size and content of the vocabulary tables, then single lookups, then the same names
 * inside whole formulas. The last part matters because escaping of delimiters happens in the
 * reader and not in the tables.
 */
#include "math/latex/tables.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/unicode.hpp"
#include "math/latex/test_cases.hpp"

namespace marvek::math::latex {
namespace {

using testing::expect_cases;

// A set drops repeated names, so a result equal to the table's size proves that no name occurs
// twice.
template <class Table>
std::size_t distinct_names(const Table& table) {
  std::set<std::string_view> names;
  for (const auto& e : table) names.insert(e.name);
  return names.size();
}

TEST(TablesTest, HoldEveryEntryOnce) {
  // The exact counts make an entry lost or added by accident visible; a deliberate change to a
  // table has to update its number here.
  EXPECT_EQ(symbol_table().size(), 374u);
  EXPECT_EQ(distinct_names(symbol_table()), 374u);
  EXPECT_EQ(negation_table().size(), 22u);
  EXPECT_EQ(distinct_names(negation_table()), 22u);
  EXPECT_EQ(delimiter_table().size(), 36u);
  EXPECT_EQ(style_switch_table().size(), 11u);
  EXPECT_EQ(math_font_table().size(), 17u);
  EXPECT_EQ(text_font_table().size(), 13u);
  for (const NamedText& e : negation_table()) {
    // Together the two checks prove one character: the text has three bytes and the first decoded
    // character uses all three.
    EXPECT_EQ(e.text.size(), 3u) << e.name;
    EXPECT_EQ(unicode::decode(e.text, 0).size, 3u) << e.name;
  }
  for (const NamedText& e : symbol_table()) {
    // Four bytes is the longest UTF-8 character, needed by varPi; escaped texts such as lbrack
    // take two.
    EXPECT_TRUE(e.text.size() <= 4 && !e.text.empty()) << e.name;
  }
}

TEST(TablesTest, LooksUpSymbolsAndDelimiters) {
  EXPECT_EQ(command_symbol("varPi"), "\U0001D6F1");
  EXPECT_EQ(command_symbol("Pi"), "Π");
  EXPECT_EQ(command_symbol("varepsilon"), "ε");
  EXPECT_EQ(command_symbol("epsilon"), "ϵ");
  EXPECT_EQ(command_symbol("to"), command_symbol("rightarrow"));
  EXPECT_EQ(command_symbol("lbrack"), "\\[");
  // The name is missing from the symbols, yet the formula below still converts \lbrace, so that
  // command is resolved by another route.
  EXPECT_EQ(command_symbol("lbrace"), std::nullopt);
  EXPECT_EQ(command_symbol("alph"), std::nullopt);
  EXPECT_EQ(style_switch("bf")->opening, "upright(bold(");
  EXPECT_EQ(math_font("mathbb"), "bb(@)");
  EXPECT_EQ(text_font("emph"), "italic(@)");
  // Angle and corner brackets gain a backslash in the output, while both kinds of bar stay bare.
  expect_cases({
      {"\\lbrack \\lbrace \\langle \\sqrt{}", "\\[ \\{ \\⟨ sqrt(\"\")"},
      {"\\surd", "\\√"},
      {"\\lmoustache", "unknown command \\lmoustache", true},
      {"\\left\\langle x \\right>", "lr(\\⟨ x \\⟩)"},
      {"\\left\\lfloor x \\right\\rfloor", "lr(\\⌊ x \\⌋)"},
      {"\\left\\lmoustache x \\right\\rmoustache", "lr(\\⎰ x \\⎱)"},
      {"\\left| x \\right\\|", "lr(| x ‖)"},
      {"\\left\\{ x \\right.", "lr(\\{ x)"},
      {"\\left/ x \\right\\backslash", "lr(\\/ x \\\\)"},
      {"\\bot \\vdots", "⊥ ⋮"},
      // Delimiters to the engine although UnicodeData.txt calls them math symbols.
      {"\\left\\ulcorner x \\right\\lrcorner", "lr(\\⌜ x \\⌟)"},
      {"\\left x", "a delimiter is missing", true},
      {"\\left{", "a delimiter is missing", true},
      {"\\left\\alpha", "\\alpha is not a delimiter", true},
  });
}

}  // namespace
}  // namespace marvek::math::latex
