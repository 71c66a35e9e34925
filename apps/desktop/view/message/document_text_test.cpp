#include "view/message/document_text.hpp"

#include <gtest/gtest.h>

#include "ui/text_system.hpp"

namespace marvek::desktop::view {
namespace {

TEST(SelectionUnits, WordsSpacesOthersAndLines) {
  //                      0         1         2
  //                      0123456789012345678901234
  const std::string text = "foo_bar baz, qux\nline two";
  struct Case {
    std::uint64_t offset;
    std::uint32_t clicks;
    ByteRange unit;
  };
  const Case cases[] = {
      {5, 1, {5, 5}},     // a single click selects nothing yet
      {2, 2, {0, 7}},     // the underscore belongs to the word
      {7, 2, {7, 8}},     // the space alone
      {11, 2, {11, 12}},  // a comma is one character
      {16, 2, {13, 16}},  // at the line end: the word before it
      {25, 2, {22, 25}},  // at the text's end: the word before it
      {18, 3, {17, 25}},  // a triple click: the line without its line feed
      {2, 3, {0, 16}},   {16, 4, {0, 16}},
  };
  for (const Case& c : cases) {
    const ByteRange got = selection_unit(text, c.offset, c.clicks);
    EXPECT_EQ(got, c.unit) << c.offset << " x" << c.clicks << ": " << got.start << ".." << got.end;
  }
  // Inside a two-byte character the offset moves back to its start; letters beyond ASCII are
  // word characters, and an empty line selects nothing.
  EXPECT_EQ(selection_unit("h\xC3\xA9llo w", 2, 2), (ByteRange{0, 6}));
  EXPECT_EQ(selection_unit("a\n\nb", 2, 2), (ByteRange{2, 2}));
  EXPECT_EQ(selection_unit("", 0, 2), (ByteRange{0, 0}));
  EXPECT_EQ(selection_unit("ab", 9, 1), (ByteRange{2, 2}));  // clamped to the text
}

TEST(ClickSlop, FourPixelsOnEachAxisInclusive) {
  EXPECT_TRUE(within_click_slop({10, 10}, {14, 14}));
  EXPECT_TRUE(within_click_slop({10, 10}, {6, 6}));
  EXPECT_FALSE(within_click_slop({10, 10}, {14.1F, 10}));
  EXPECT_FALSE(within_click_slop({10, 10}, {10, 5.9F}));
}

TEST(TextHitTest, NearestBoundaryAndTheCharacterUnderThePoint) {
  ui::FixedAdvanceTextSystem ts;  // 8 px a character at 16 px
  const std::string text = "hello world";
  LayoutSlot slot;
  EXPECT_FALSE(hit_test(slot, ts, text, {0, 0}));  // never laid out
  slot.laid_out = true;
  slot.bounds = {{10, 20}, {200, 40}};
  slot.font.size = 16;
  slot.line_height = 20;
  slot.text_lines = {{0, 5, 40, false}, {6, 11, 40, false}};
  struct Case {
    ui::Point at;
    std::uint64_t offset;
    std::optional<std::uint64_t> character;
  };
  const Case cases[] = {
      {{27, 25}, 2, 2},              // the left half of "l"
      {{31, 25}, 3, 2},              // its right half: the boundary after it
      {{100, 25}, 5, std::nullopt},  // beside the first line
      {{11, 0}, 0, std::nullopt},    // above the text: the first line, on nothing
      {{11, 45}, 6, 6},              // the second line's "w"
      {{51, 90}, 11, std::nullopt},  // below the text: the last line's end
  };
  for (const Case& c : cases) {
    const auto hit = hit_test(slot, ts, text, c.at);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->offset, c.offset) << c.at.x << "," << c.at.y;
    EXPECT_EQ(hit->character, c.character) << c.at.x << "," << c.at.y;
  }
}

}  // namespace
}  // namespace marvek::desktop::view
