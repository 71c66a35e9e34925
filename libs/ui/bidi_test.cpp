#include "ui/bidi.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek::ui {
namespace {

using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(Bidi, RunsCutWhereTheLettersChangeDirection) {
  const std::string shalom = "\u05e9\u05dc\u05d5\u05dd";  // 8 bytes
  struct Case {
    std::string text;
    std::uint32_t begin, end;
    Runs runs;
  };
  const Case cases[] = {
      // The space between "abc" and the Hebrew, and the one after it, lie apart from both.
      {"abc " + shalom + " def", 0, 16, {{0, 3}, {3, 4}, {4, 12}, {12, 13}, {13, 16}}},
      // A number goes with the letters before it: after Hebrew it lies among the Hebrew, so
      // "Go <shalom> 7 now" shows the 7 left of the word and "now" right of it. Its digits read
      // left to right, so among Hebrew it is a piece of its own, and so are the spaces beside it.
      {shalom + ", world 42", 0, 18, {{0, 8}, {8, 10}, {10, 18}}},
      {shalom + " 42 " + shalom, 0, 20, {{0, 8}, {8, 9}, {9, 11}, {11, 12}, {12, 20}}},
      {"Go " + shalom + " 7 now",
       0,
       17,
       {{0, 2}, {2, 3}, {3, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 17}}},
      {"7 " + shalom, 0, 10, {{0, 1}, {1, 2}, {2, 10}}},
      // Neutrals before the first letter go with it, and after the last with it.
      {"  (" + shalom + ")", 0, 12, {{0, 12}}},
      {"- 123 -", 0, 7, {{0, 7}}},
      // A stretch inside the text, and an end past it.
      {"abc " + shalom + " def", 2, 99, {{2, 3}, {3, 4}, {4, 12}, {12, 13}, {13, 16}}},
      {"abc", 1, 1, {}},
      // A styled stretch cut out of a left-to-right line: the space after the Hebrew lies
      // between it and the next stretch's "bold", on the Hebrew's right, not with it.
      {"B3: " + shalom + " bold end", 0, 13, {{0, 2}, {2, 4}, {4, 12}, {12, 13}}},
      {"bold " + shalom + " end", 4, 13, {{4, 5}, {5, 13}}},
      {"it " + shalom + ", x", 2, 13, {{2, 3}, {3, 11}, {11, 13}}},
      // Beside Hebrew outside the stretch, or in a right-to-left line, they stay with it.
      {shalom + " " + shalom + " x", 8, 18, {{8, 18}}},
      {shalom + " bold " + shalom + "!", 13, 22, {{13, 22}}},
      // A number after a styled Hebrew word goes with the Hebrew before the stretch.
      {"abc " + shalom + " 3.14 def", 12, 21, {{12, 13}, {13, 17}, {17, 18}, {18, 21}}},
      {shalom + " " + shalom + " 123 " + shalom, 17, 30, {{17, 18}, {18, 21}, {21, 22}, {22, 30}}},
      // Inside an override every character takes its direction, from an opener before the
      // stretch too; its closer is a neutral, and an isolate inside it is not overridden.
      {"ab\u202Ecd\u202C ef", 5, 13, {{5, 7}, {7, 11}, {11, 13}}},
      {"x\u202Ea-b 1\u202C y", 4, 14, {{4, 9}, {9, 13}, {13, 14}}},
      {"\u202E\u2066ab\u2069cd\u202C", 6, 13, {{6, 8}, {8, 11}, {11, 13}}},
      // An accent written apart stays on its letter, at the end of a right-to-left line too.
      {"\u0645\u0631\u062d\u0628\u0627 cafe\u0301", 0, 17, {{0, 10}, {10, 11}, {11, 17}}},
      {shalom + " e\u0301 x", 0, 14, {{0, 8}, {8, 9}, {9, 14}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(direction_runs(c.text, c.begin, c.end), c.runs) << c.text;
  }
}

TEST(Bidi, PunctuationBetweenRunsTakesTheDirectionTheLineGivesIt) {
  const std::string alef = "\u05d0";  // 2 bytes
  const std::string bet = "\u05d1";
  struct Case {
    std::string text;
    std::uint32_t begin, end;
    std::optional<bool> leftwards;
  };
  const Case cases[] = {
      // "(" between Hebrew and Latin in a right-to-left line: the line's direction; so is ") ".
      {alef + " (b) " + bet, 2, 4, true},
      {alef + " (b) " + bet, 5, 7, true},
      // The same between Latin and Hebrew in a left-to-right line.
      {"a (" + alef + ") b", 1, 3, false},
      // Between two runs of one direction it takes theirs, whatever the line's.
      {alef + " x, y " + bet, 4, 6, false},
      {"a " + alef + " - " + bet + " b", 4, 7, true},
      // A number next after it counts as the letters before it.
      {alef + " (12) b", 2, 4, true},
      // At the line's ends, the line's direction stands for the letters beyond.
      {alef + " b!", 4, 5, true},
      // A letter, a digit or an open control: not a neutral stretch.
      {alef + " (b) " + bet, 2, 5, std::nullopt},
      {alef + " 1 " + bet, 2, 5, std::nullopt},
      {"a\u202E(" + alef + "\u202C", 4, 5, std::nullopt},
      {"abc", 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(neutral_direction(c.text, c.begin, c.end), c.leftwards)
        << c.text << " " << c.begin << "-" << c.end;
  }
}

TEST(Bidi, TheOverrideInEffectIsTheInnermostLevelsOwn) {
  const std::string text = "a\u202Eb\u202Dc\u202Cd\u2067e\u2069f\u202Cg";
  const auto at = [&](std::string_view letter) {
    return override_at(text, static_cast<std::uint32_t>(text.find(letter)));
  };
  EXPECT_EQ(at("a"), std::nullopt);
  EXPECT_EQ(at("b"), U'\u202E');
  EXPECT_EQ(at("c"), U'\u202D');
  EXPECT_EQ(at("d"), U'\u202E');     // the inner override closed
  EXPECT_EQ(at("e"), std::nullopt);  // an isolate opened inside it
  EXPECT_EQ(at("f"), U'\u202E');
  EXPECT_EQ(at("g"), std::nullopt);
  // What is open where each letter starts, outermost first.
  const auto open = [&](std::string_view letter) {
    return open_controls_at(text, static_cast<std::uint32_t>(text.find(letter)));
  };
  EXPECT_EQ(open("a"), "");
  EXPECT_EQ(open("c"), "\u202E\u202D");
  EXPECT_EQ(open("e"), "\u202E\u2067");
  EXPECT_EQ(open("f"), "\u202E");
  EXPECT_EQ(open("g"), "");
  const std::uint32_t offsets[] = {0, static_cast<std::uint32_t>(text.find('c')),
                                   static_cast<std::uint32_t>(text.find('f'))};
  EXPECT_EQ(open_controls_at(text, offsets),
            (std::vector<std::string>{"", "\u202E\u202D", "\u202E"}));
  EXPECT_TRUE(has_explicit_controls(text));
  EXPECT_TRUE(has_explicit_controls("x\u2069"));
  EXPECT_FALSE(has_explicit_controls("abc \u05D0\u200F \u2026 \u20AC"));  // marks and others
}

TEST(Bidi, LeftwardsTextIsFoundByItsLettersAndMarks) {
  EXPECT_FALSE(may_run_leftwards("plain text, \u00e9t\u00e9, \u4f60\u597d \U0001F600"));
  EXPECT_TRUE(may_run_leftwards("a \u05d0"));              // Hebrew
  EXPECT_TRUE(may_run_leftwards("\u0645\u0631\u062d\u0628\u0627"));  // Arabic
  EXPECT_TRUE(may_run_leftwards("abc\u202Efdp.exe"));       // an override
  EXPECT_TRUE(may_run_leftwards("\uFEFB"));                 // a presentation form
}

}  // namespace
}  // namespace marvek::ui
