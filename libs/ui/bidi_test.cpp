#include "ui/bidi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace marvek::ui {
namespace {

TEST(Bidi, PiecesAreCutWhereTheLineChangesDirection) {
  const std::string shalom = "\u05e9\u05dc\u05d5\u05dd";  // 8 bytes
  const std::string ivrit = "\u05e2\u05d1\u05e8\u05d9\u05ea";  // 10 bytes
  const std::string olam = "\u05e2\u05d5\u05dc\u05dd";
  const std::string marhaba = "\u0645\u0631\u062d\u0628\u0627";  // 10 bytes
  constexpr bool R = true, L = false;
  struct Case {
    std::string text;
    std::uint32_t begin, end;
    std::vector<DirectionPiece> pieces;
  };
  const Case cases[] = {
      // Hebrew inside a left-to-right line: the spaces beside it keep the line's direction.
      {"abc " + shalom + " def", 0, 16, {{0, 4, L}, {4, 12, R}, {12, 16, L}}},
      // A stretch inside the text, and an end past it.
      {"abc " + shalom + " def", 2, 99, {{2, 4, L}, {4, 12, R}, {12, 16, L}}},
      {"abc", 1, 1, {}},
      // Brackets around a Latin letter in a right-to-left line take the line's direction.
      {"\u05d0 (b) \u05d1", 0, 9, {{0, 4, R}, {4, 5, L}, {5, 9, R}}},
      // A bracket pair after Latin letters goes with them, the closing one at the line's end too.
      {ivrit + " abc (x)", 0, 18, {{0, 11, R}, {11, 18, L}}},
      // A pair after Hebrew is the line's, and the number after it its own left-to-right piece.
      {shalom + " (x) 12 " + olam,
       0,
       24,
       {{0, 10, R}, {10, 11, L}, {11, 13, R}, {13, 15, L}, {15, 24, R}}},
      // A character outside the basic plane (an emoji) takes its level with all its bytes.
      {shalom + " \U0001F44D (ok)", 0, 18, {{0, 15, R}, {15, 17, L}, {17, 18, R}}},
      // An accent written apart stays on its letter.
      {marhaba + " cafe\u0301", 0, 17, {{0, 11, R}, {11, 17, L}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(direction_pieces(c.text, c.begin, c.end), c.pieces) << c.text;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const DirectionPiece& p : c.pieces) ranges.emplace_back(p.begin, p.end);
    EXPECT_EQ(direction_runs(c.text, c.begin, c.end), ranges) << c.text;
  }
  // Inside an override every letter takes its direction.
  const std::string overridden = "ab\u202Ecd\u202C ef";
  const auto pieces =
      direction_pieces(overridden, 0, static_cast<std::uint32_t>(overridden.size()));
  const auto cd = std::ranges::find_if(
      pieces, [](const DirectionPiece& p) { return p.begin <= 5 && p.end >= 7; });
  ASSERT_NE(cd, pieces.end());
  EXPECT_TRUE(cd->leftwards);
  EXPECT_FALSE(pieces.front().leftwards);
}

TEST(Bidi, TheControlsOpenAtAPlaceAreThoseNotClosedBeforeIt) {
  const std::string text = "a\u202Eb\u202Dc\u202Cd\u2067e\u2069f\u202Cg";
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

// A paragraph is the stretch between line feeds around an offset, and its mark follows its
// first strong letter, whatever the offset's own line starts with.
TEST(Bidi, AnOffsetsParagraphAndItsMark) {
  const std::string_view text = "abc \u05d0\nxyz\n\n\u05d1 abc";
  const struct {
    std::size_t offset;
    std::string_view paragraph;
    char32_t mark;
  } cases[] = {
      {0, "abc \u05d0", U'\u200E'},  {6, "abc \u05d0", U'\u200E'},   // at its line feed
      {7, "xyz", U'\u200E'},         {11, "", U'\u200E'},            // an empty paragraph
      {15, "\u05d1 abc", U'\u200F'}, {99, "\u05d1 abc", U'\u200F'},  // past the end
  };
  std::vector<std::uint32_t> offsets;
  std::vector<char32_t> marks;
  for (const auto& c : cases) {
    EXPECT_EQ(paragraph_at(text, c.offset), c.paragraph) << c.offset;
    offsets.push_back(static_cast<std::uint32_t>(c.offset));
    EXPECT_EQ(paragraph_marks(text, std::span(&offsets.back(), 1)), std::vector<char32_t>{c.mark})
        << c.offset;
    marks.push_back(c.mark);
  }
  EXPECT_EQ(paragraph_marks(text, offsets), marks);  // in one pass
}

}  // namespace
}  // namespace marvek::ui
