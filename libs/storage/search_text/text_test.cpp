/*
 * Checks which parts of a body stay searchable and how letters are lowered, using tables of inputs
 * and expected results. A failing row prints its input.
 */
#include "storage/search_text/text.hpp"

#include <gtest/gtest.h>

namespace marvek::storage::search_text {
namespace {

// A `std::string` rather than a literal, so that `+` can join it to the literals in the tables.
const std::string kMark = "\xEF\xBF\xBC";

// Edge cases here: adjacent marks enclose an empty image but still leave a line feed, a quoted '>'
// does not end a tag, and an unclosed tag runs to the end of the body.
TEST(VisibleText, DropsInlineImagesOfBothForms) {
  const struct {
    std::string body, visible;
  } cases[] = {
      {"see" + kMark + "iVBORw0KGgo" + kMark + "below", "see\nbelow"},
      {kMark + "iVBORw0KGgo" + kMark, "\n"},
      {"before" + kMark + "cut off", "before"},
      {"ends" + kMark, "ends"},
      {"a" + kMark + kMark + "b" + kMark + "x" + kMark + "c", "a\nb\nc"},
      {"", ""},
      {"plain <b>text</b>", "plain <b>text</b>"},
      {"look <img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==\"> here", "look  here"},
      {"<p>a<IMG alt='x > y' SRC = 'DATA:image/gif;base64,R0lGOD'/>b</p>", "<p>ab</p>"},
      {"kept <img src=\"https://example.org/a.png\"> too",
       "kept <img src=\"https://example.org/a.png\"> too"},
      {"cut <img src=data:image/png;base64,AAAA", "cut "},
      {"<imgx src=\"data:a\">", "<imgx src=\"data:a\">"},
      {"x" + kMark + "<img src=\"data:q\">" + kMark + "y <img src=\"data:z\">!", "x\ny !"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_text(c.body), c.visible) << c.body;
}

// A capital sigma has two lower-case forms, and the word with one at each end must show both.
TEST(SearchText, LowerCasesFullyWithFinalSigma) {
  const struct {
    std::string text, lowered;
  } cases[] = {
      {"ÉCOLE Été", "école été"},
      {"\u039F\u0394\u039F\u03A3 \u039F\u0394\u039F\u03A3.",
       "\u03BF\u03B4\u03BF\u03C2 \u03BF\u03B4\u03BF\u03C2."},  // the last sigma of each word is
                                                               // final
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},
      {"İ", "i\xCC\x87"},  // one character that lowers to two
      {"MiXeD 123", "mixed 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.text), c.lowered) << c.text;
  // The marked piece must vanish and the kept ones be lowered.
  EXPECT_EQ(search_text("SEE" + kMark + "DATA" + kMark + "BELOW"), "see\nbelow");
}

}  // namespace
}  // namespace marvek::storage::search_text
