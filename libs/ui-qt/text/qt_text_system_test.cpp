#include "ui-qt/text/qt_text_system.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ui-qt/render/renderer.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/text/utf16_text.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::ui_qt {
namespace {

// Latin, an accent made of a combining mark, CJK, an emoji outside the BMP, and an emoji
// sequence joined by ZWJ.
const std::string kMixed = "Hi e\xCC\x81 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80!";

class QtText : public ::testing::Test {
 protected:
  bool gui_ = (offscreen_gui_application(), true);  // before the text system
  QtTextSystem text;
  ui::FontSpec font{"", 16, 400, false};
};

constexpr float kSlackForTests = 0.01F;

bool starts_code_point(const std::string& s, std::uint32_t i) {
  return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

TEST(Utf16Text, MapsBytesAndUnitsBothWaysAndNeverInsideACodePoint) {
  const Utf16Text t(kMixed);
  // "Hi e" 4 + U+0301 + " " + two CJK + " " + surrogate pair + "!" = 12 units.
  ASSERT_EQ(t.string().size(), 12);
  EXPECT_EQ(t.byte_of(5), 6u);    // the space after the combining mark (2 bytes)
  EXPECT_EQ(t.byte_of(9), 14u);   // the emoji's high surrogate
  EXPECT_EQ(t.byte_of(10), 14u);  // its low surrogate maps to the same code point
  EXPECT_EQ(t.byte_of(11), 18u);
  EXPECT_EQ(t.byte_of(12), 19u);
  EXPECT_EQ(t.utf16_of(14), 9);
  EXPECT_EQ(t.utf16_of(16), 9);  // inside the emoji: its start
  EXPECT_EQ(t.utf16_of(8), 6);   // inside the first CJK character
  EXPECT_EQ(t.utf16_of(19), 12);
  for (int u = 0; u <= 12; ++u) EXPECT_EQ(t.utf16_of(t.byte_of(u)), u == 10 ? 9 : u) << u;
  // Invalid bytes become one replacement character each and still line up.
  const Utf16Text bad(std::string("a\xFF\xC3z", 4));
  ASSERT_EQ(bad.string().size(), 4);
  EXPECT_EQ(bad.string()[1], QChar(0xFFFD));
  EXPECT_EQ(bad.byte_of(3), 3u);
}

TEST_F(QtText, HitTestingMapsMixedScriptOffsetsBothWaysOnCharacterBoundaries) {
  float previous = -1;
  for (std::uint32_t i = 0; i <= kMixed.size(); ++i) {
    const float x = text.x_for_index(font, kMixed, i);
    const std::uint32_t back = text.closest_index_for_x(font, kMixed, x);
    EXPECT_TRUE(starts_code_point(kMixed, back)) << i;
    if (starts_code_point(kMixed, i) && i != 4 /* the combining mark joins its base */) {
      EXPECT_EQ(back, i) << i;
      EXPECT_GT(x, previous) << i;
      previous = x;
    }
  }
  EXPECT_EQ(text.closest_index_for_x(font, kMixed, -50), 0u);
  EXPECT_EQ(text.closest_index_for_x(font, kMixed, 1e6f), kMixed.size());
  // Under x: the character whose box holds it, nothing outside the line.
  EXPECT_EQ(text.index_for_x(font, kMixed, -1), std::nullopt);
  EXPECT_EQ(text.index_for_x(font, kMixed, 1e6f), std::nullopt);
  const float cjk_left = text.x_for_index(font, kMixed, 7),
              cjk_right = text.x_for_index(font, kMixed, 10);
  EXPECT_EQ(text.index_for_x(font, kMixed, cjk_left + 0.8f * (cjk_right - cjk_left)), 7u);
  // The accent and its base are one cluster: an offset on the mark counts from the base.
  EXPECT_EQ(text.x_for_index(font, kMixed, 4), text.x_for_index(font, kMixed, 3));
  EXPECT_FLOAT_EQ(text.x_for_index(font, kMixed, static_cast<std::uint32_t>(kMixed.size())),
                  text.shape(font, kMixed, false).width);
}

TEST_F(QtText, WrappedLinesCoverTheTextAndFitTheWidthTheyArePaintedAt) {
  const std::string para = "The quick brown fox jumps over the lazy dog and keeps running far away";
  std::vector<ui::TextLine> lines;
  text.layout_lines(font, para, 120, ui::LineWrap::Words, lines);
  ASSERT_GT(lines.size(), 2u);
  std::uint32_t expect_begin = 0;
  for (const ui::TextLine& l : lines) {
    EXPECT_EQ(l.begin, expect_begin);
    EXPECT_NE(para[l.end - 1], ' ');
    EXPECT_LE(l.width, 120.01f);
    // The width is what painting the line's text advances.
    const std::string_view run(para.data() + l.begin, l.end - l.begin);
    EXPECT_NEAR(text.shape(font, run, false).width, l.width, 0.5f) << run;
    expect_begin = l.end;
    while (expect_begin < para.size() && para[expect_begin] == ' ') ++expect_begin;
  }
  EXPECT_EQ(lines.back().end, para.size());

  // Painting a line puts ink only inside its reported width.
  const ui::TextLine& first = lines.front();
  OffscreenApp h;
  ui::DisplayList list;
  list.size = {200, 30};
  list.primitives.push_back(ui::TextRunPrim{{10, 5},
                                            first.width,
                                            20,
                                            std::string_view(para.data(), first.end),
                                            false,
                                            font,
                                            ui::black(),
                                            false,
                                            false});
  const QImage img = render_display_list(list, h.renderer()).convertToFormat(QImage::Format_ARGB32);
  int min_x = img.width(), max_x = -1, min_y = img.height(), max_y = -1;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (qRed(img.pixel(x, y)) < 128) {
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      }
    }
  }
  EXPECT_GE(min_x, 10);
  EXPECT_LE(max_x, 10 + static_cast<int>(std::ceil(first.width)));
  EXPECT_GT(max_x, 10 + static_cast<int>(first.width) - 12);
  // The glyphs sit inside the 20 px line box that starts at y = 5.
  EXPECT_GE(min_y, 5);
  EXPECT_LE(max_y, 25);
}

TEST_F(QtText, BreaksHardLinesAndLongWordsAndCutsWithAnEllipsis) {
  std::vector<ui::TextLine> lines;
  text.layout_lines(font, "one\n\ntwo", INFINITY, ui::LineWrap::Words, lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].end, 3u);
  EXPECT_EQ(lines[1].begin, lines[1].end);
  EXPECT_EQ(lines[2].begin, 5u);

  const std::string_view word = "a incomprehensibilities b";
  text.layout_lines(font, word, 40, ui::LineWrap::Words, lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_GT(lines[1].width, 40);  // overflows rather than breaking inside the word
  EXPECT_EQ(lines[1].end - lines[1].begin, 21u);
  // Preformatted, a line keeps its indentation.
  text.layout_lines(font, "a\n    b", INFINITY, ui::LineWrap::Preformatted, lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].begin, 2u);
  EXPECT_GT(lines[1].width, text.x_for_index(font, "b", 1) * 2);
  text.layout_lines(font, "a\n    b", INFINITY, ui::LineWrap::Words, lines);
  EXPECT_EQ(lines[1].begin, 6u);
  // Breaking words, it is broken inside; every piece fits and none is lost.
  text.layout_lines(font, word, 40, ui::LineWrap::BreakWords, lines);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines.front().begin, 0u);
  EXPECT_EQ(lines.back().end, word.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].width, 40.5f) << i;
    if (i > 0) {
      EXPECT_LE(lines[i].begin, lines[i - 1].end + 1) << i;
    }
  }

  const std::string long_line = "An ellipsis cuts this line short";
  text.layout_lines(font, long_line, 90, ui::LineWrap::Ellipsis, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ellipsis);
  EXPECT_LE(lines[0].width, 90.01f);
  EXPECT_LT(lines[0].end, long_line.size());
  const std::string_view kept(long_line.data(), lines[0].end);
  EXPECT_NEAR(text.shape(font, kept, true).width, lines[0].width, 0.5f);
  text.layout_lines(font, "short", 90, ui::LineWrap::Ellipsis, lines);
  EXPECT_FALSE(lines[0].ellipsis);

  // An ellipsis never cuts a character in half.
  text.layout_lines(font, kMixed, 40, ui::LineWrap::Ellipsis, lines);
  EXPECT_TRUE(starts_code_point(kMixed, lines[0].end));

  // Where directions mix, the cut keeps as much of the text as fits, not what lies left of the
  // room on the line.
  const std::string hebrew = "\u05d7\u05d3\u05e8 \u05d9\u05e9\u05d9\u05d1\u05d5\u05ea meeting";
  const std::string mixed = hebrew + " \u063a\u0631\u0641\u0629";
  const float room = text.shape(font, hebrew, true).width + 2;
  text.layout_lines(font, mixed, room, ui::LineWrap::Ellipsis, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ellipsis);
  EXPECT_EQ(lines[0].end, hebrew.size());
  EXPECT_LE(lines[0].width, room + 0.01f);
  EXPECT_NEAR(text.shape(font, hebrew, true).width, lines[0].width, 0.5f);
}

TEST_F(QtText, StyledRunsTileTheLineAndEndOnClusterBoundaries) {
  const ui::TextRun plain{3, ui::black(), std::nullopt, std::nullopt, std::nullopt};
  const ui::TextRun marked{2, ui::black(), std::nullopt, ui::Underline{ui::black(), 1, {}},
                           std::nullopt};
  const ui::TextRun runs[] = {plain, marked, plain};
  std::vector<ui::ShapedRun> out;
  text.shape_runs(font, kMixed, runs, out);
  // The second run would end on the combining mark (byte 5): it takes the whole accent; the
  // third would end inside the first CJK character (bytes 7 to 9): it takes the character.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].end, 3u);
  EXPECT_EQ(out[1].begin, 3u);
  EXPECT_EQ(out[1].end, 6u);
  EXPECT_TRUE(out[1].underline.has_value());
  EXPECT_EQ(out[2].end, 10u);
  EXPECT_EQ(out[3].end, kMixed.size());  // the rest takes the last run's look
  float x = 0;
  for (const ui::ShapedRun& r : out) {
    EXPECT_FLOAT_EQ(r.x, x);
    x += r.width;
  }
  EXPECT_NEAR(x, text.shape(font, kMixed, false).width, 0.01f);
  text.shape_runs(font, kMixed, {}, out);
  EXPECT_TRUE(out.empty());
}

// Direction controls draw as nothing: a stretch that ends with an override's closer ends where
// its letters do, short of the space after it, and the closer alone takes no width.
TEST_F(QtText, DirectionControlsAtAStretchsEdgesTakeNoWidth) {
  const std::string line = "R2: abc\u202Edcba.exe\u202C ok";
  const auto closer = static_cast<std::uint32_t>(line.find("\u202C"));
  const auto with = text.stretch_bounds(font, line, 4, closer + 3);
  const auto without = text.stretch_bounds(font, line, 4, closer);
  EXPECT_FLOAT_EQ(with.first, without.first);
  EXPECT_FLOAT_EQ(with.second, without.second);
  const auto space = text.stretch_bounds(font, line, closer + 3, closer + 4);
  EXPECT_GE(space.first, with.second - kSlackForTests);
  EXPECT_GT(space.second, space.first + 1);
  const auto alone = text.stretch_bounds(font, line, closer, closer + 3);
  EXPECT_FLOAT_EQ(alone.first, alone.second);
}

// A piece drawn under an override reads as the line reads it: reversed, and with the spaces
// that end it on the override's side, not moved to the other end as a line's last spaces are.
TEST_F(QtText, APieceUnderAnOverrideKeepsItsSpacesOnItsSide) {
  OffscreenApp h;
  const auto ink_from = [&](char32_t override_char) {
    ui::DisplayList list;
    list.size = {200, 30};
    ui::TextRunPrim run{{10, 5}, 100, 20, "ab   ", false, font, ui::black(), false, false};
    run.direction_override = override_char;
    run.direction_at_end = override_char;
    list.primitives.push_back(run);
    const QImage img =
        render_display_list(list, h.renderer()).convertToFormat(QImage::Format_ARGB32);
    int min_x = img.width();
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        if (qRed(img.pixel(x, y)) < 128) min_x = std::min(min_x, x);
      }
    }
    return min_x;
  };
  const float spaces = text.x_for_index(font, "   ", 3);
  EXPECT_LT(ink_from(0), 10 + 3);  // left to right: the letters first
  EXPECT_GE(ink_from(U'\u202E'), 10 + static_cast<int>(spaces) - 1);  // the spaces first
}

// An emoji that is an emoji by default is drawn in colour also when the text font has a
// black-and-white glyph for it (DejaVu Sans has the faces); a character shown as text by default
// stays in the text font.
TEST_F(QtText, EmojiByDefaultAreDrawnInTheEmojiFont) {
  const auto families = [&](const std::string& s) {
    std::vector<std::string> out;
    for (const QGlyphRun& run : text.shape(font, s, false).layout->glyphRuns()) {
      out.push_back(run.rawFont().familyName().toStdString());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string emoji(kEmojiFamily);
  const std::string grinning = "\xF0\x9F\x98\x80", watch = "\xE2\x8C\x9A";
  EXPECT_EQ(families("a" + grinning + "b"), (std::vector<std::string>{"DejaVu Sans", emoji}));
  EXPECT_EQ(families(watch), std::vector<std::string>{emoji});
  // U+263A, a text-style smiley unless a selector asks otherwise; and the face asked for in the
  // text style.
  EXPECT_EQ(families("\xE2\x98\xBA"), std::vector<std::string>{"DejaVu Sans"});
  EXPECT_EQ(families(grinning + "\xEF\xB8\x8E"), std::vector<std::string>{"DejaVu Sans"});
}

// An emoji sequence in the emoji font is one glyph as wide as a single emoji, also when it
// holds U+FE0F, which the text font maps: a text font given the first half would split it.
TEST_F(QtText, EmojiSequencesInTheEmojiFontShapeAsOneGlyph) {
  const ui::FontSpec emoji{kEmojiFamily, 22, 400, false};
  const float one = text.shape(emoji, "\xF0\x9F\x94\xA5", false).width;  // fire
  ASSERT_GT(one, 0);
  for (const char* sequence : {
           "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5",  // heart on fire
           "\xF0\x9F\x91\xA9\xE2\x80\x8D\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D"
           "\xF0\x9F\x91\xA8",          // couple with heart
           "\xE2\x9D\xA4\xEF\xB8\x8F",  // red heart
       }) {
    SCOPED_TRACE(sequence);
    EXPECT_NEAR(text.shape(emoji, sequence, false).width, one, 0.5f);
  }
  // In ordinary text too: the sequence is as wide as it is in the emoji font at that size, and
  // the lines that wrap and the intrinsic widths measure it the same way.
  const std::string fire_heart = "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5";
  const float alone = text.shape({kEmojiFamily, 16, 400, false}, fire_heart, false).width;
  const float a = text.shape(font, "a", false).width;
  const float b = text.shape(font, "b", false).width;
  const float mixed = text.shape(font, "a" + fire_heart + "b", false).width;
  EXPECT_NEAR(mixed, a + alone + b, 0.5f);
  EXPECT_NEAR(text.intrinsic_widths(font, "a" + fire_heart + "b").max_content, mixed, 0.5f);
  std::vector<ui::TextLine> lines;
  text.layout_lines(font, "a" + fire_heart + "b", 1000, ui::LineWrap::Words, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(lines[0].width, mixed, 0.5f);
  // A joiner inside Arabic (or Indic) words stays with its letters' font: the text takes the
  // runs it takes without the joiner, where an emoji sequence takes one of its own.
  const auto runs = [&](const std::string& s) {
    return text.shape(font, s, false).layout->glyphRuns().size();
  };
  EXPECT_EQ(runs("a" + fire_heart + "b"), 2);
  EXPECT_EQ(runs("a \xD9\x84\xE2\x80\x8D"), runs("a \xD9\x84"));  // lam, then a joiner
}

TEST_F(QtText, ItalicLettersTheItalicFaceLacksAreDrawnFromTheUprightOne) {
  // DejaVu Sans has Arabic in its upright faces only; Qt's fallback took the oblique face and
  // drew empty boxes. The Latin letters keep the real italic face.
  const std::string arabic = "abc \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 xyz";
  for (const std::uint16_t weight : {400, 700}) {
    SCOPED_TRACE(weight);
    const ui::FontSpec italic{"", 16, weight, true};
    const QList<QGlyphRun> runs = text.shape(italic, arabic, false).layout->glyphRuns();
    ASSERT_GE(runs.size(), 2);
    bool slanted_latin = false;
    for (const QGlyphRun& run : runs) {
      for (const quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u);
      if (run.rawFont().supportsCharacter(QChar('a')) &&
          run.rawFont().style() != QFont::StyleNormal) {
        slanted_latin = true;
      }
    }
    EXPECT_TRUE(slanted_latin);
    // Wrapped lines measure what is painted.
    std::vector<ui::TextLine> lines;
    text.layout_lines(italic, arabic, 1000, ui::LineWrap::Words, lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].width, text.shape(italic, arabic, false).width, 0.5f);
  }
}

TEST_F(QtText, IntrinsicWidthsAreTheWidestWordAndTheWidestLine) {
  const auto w = text.intrinsic_widths(font, "  tiny enormousness\nmid  ");
  const float word = text.shape(font, "enormousness", false).width;
  const float line = text.shape(font, "tiny enormousness", false).width;
  EXPECT_NEAR(w.min_content, word, 0.5f);
  EXPECT_NEAR(w.max_content, line, 0.5f);
  const auto bold = text.intrinsic_widths({"", 16, 700, false}, "enormousness");
  EXPECT_GT(bold.max_content, word);
  EXPECT_EQ(text.intrinsic_widths(font, "   ").max_content, 0);
}

// A text of several lines is kept line by line: once one line of it is edited, the text's lines
// and widths, laid out from what was kept, are those a system that never saw it gives.
TEST_F(QtText, AnEditedLineOfALongTextIsLaidOutAsAFreshTextIs) {
  const std::string short_text =
      "first line \xF0\x9F\x98\x80\n\n   indented words that wrap round the edge\nlast\n";
  // Longer than what is also kept whole.
  std::string long_text = short_text;
  for (int i = 0; long_text.size() <= 8192; ++i) long_text += "filler " + std::to_string(i) + "\n";
  for (const auto& [before, wrap] :
       {std::pair{short_text, ui::LineWrap::Words}, std::pair{short_text, ui::LineWrap::BreakWords},
        std::pair{short_text, ui::LineWrap::Preformatted},
        std::pair{short_text, ui::LineWrap::Ellipsis}, std::pair{long_text, ui::LineWrap::Words},
        std::pair{long_text, ui::LineWrap::Ellipsis}}) {
    SCOPED_TRACE(fmt::format("{} bytes, wrap {}", before.size(), static_cast<int>(wrap)));
    std::string after = before;
    after.replace(after.find("edge"), 4, "far edge");
    std::vector<ui::TextLine> warm, cold;
    text.layout_lines(font, before, 90, wrap, warm);
    (void)text.intrinsic_widths(font, before);
    text.end_frame();
    text.layout_lines(font, after, 90, wrap, warm);
    const ui::IntrinsicWidths warm_widths = text.intrinsic_widths(font, after);
    QtTextSystem fresh;
    fresh.layout_lines(font, after, 90, wrap, cold);
    const ui::IntrinsicWidths cold_widths = fresh.intrinsic_widths(font, after);
    ASSERT_EQ(warm.size(), cold.size());
    EXPECT_GE(cold.size(), 4u);
    for (std::size_t i = 0; i < cold.size(); ++i) {
      EXPECT_EQ(warm[i].begin, cold[i].begin) << i;
      EXPECT_EQ(warm[i].end, cold[i].end) << i;
      EXPECT_FLOAT_EQ(warm[i].width, cold[i].width) << i;
      EXPECT_EQ(warm[i].ellipsis, cold[i].ellipsis) << i;
    }
    EXPECT_FLOAT_EQ(warm_widths.min_content, cold_widths.min_content);
    EXPECT_FLOAT_EQ(warm_widths.max_content, cold_widths.max_content);
  }
}

// Qt ends a line at a line or paragraph separator even without wrapping: a label or a
// single-line field would drop what follows it, so it stands in for a space.
TEST_F(QtText, LineAndParagraphSeparatorsKeepTheRestOfASingleLine) {
  const float spaced = text.shape(font, "ab cd", false).width;
  ASSERT_GT(spaced, 0);
  for (const std::string s : {"ab\xE2\x80\xA8"
                              "cd",
                              "ab\xE2\x80\xA9"
                              "cd"}) {
    EXPECT_NEAR(text.intrinsic_widths(font, s).max_content, spaced, 0.5f) << s;
    EXPECT_NEAR(text.shape(font, s, false).width, spaced, 0.5f) << s;
    std::vector<ui::TextLine> lines;
    text.layout_lines(font, s, std::numeric_limits<float>::infinity(), ui::LineWrap::Words, lines);
    ASSERT_EQ(lines.size(), 1u) << s;
    EXPECT_EQ(lines[0].end, s.size()) << s;
    EXPECT_NEAR(lines[0].width, spaced, 0.5f) << s;
    EXPECT_EQ(text.x_for_index(font, s, 5), text.x_for_index(font, "ab cd", 3)) << s;
  }
}

TEST_F(QtText, KnowsFamiliesAndAgesItsCacheByFrame) {
  const auto families = text.font_families();
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
  EXPECT_EQ(text.font({}).family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(text.font({"DejaVu Sans Mono", 13, 700, true}).weight(), QFont::Bold);

  std::vector<ui::TextLine> lines;
  text.layout_lines(font, "kept", 100, ui::LineWrap::Words, lines);
  text.layout_lines(font, "dropped", 100, ui::LineWrap::Words, lines);
  EXPECT_EQ(text.cached_entries(), 4u);  // two line layouts and the two lines they shaped
  for (std::uint64_t i = 0; i <= QtTextSystem::kMaxAgeFrames + 16; ++i) {
    text.layout_lines(font, "kept", 100, ui::LineWrap::Words, lines);  // used every frame
    text.end_frame();
  }
  // Only the layout asked for in every frame is left.
  EXPECT_EQ(text.cached_entries(), 1u);
  EXPECT_EQ(lines.size(), 1u);
}

// Bytes the allocator has handed out and not had back.
std::int64_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

// A long line edited key by key is a new text every frame, each shaped line holding tens of bytes
// per character: the caches keep to their budget long before the entries age, and keep what
// every frame uses.
TEST_F(QtText, CachesKeepToTheirBytesAndKeepWhatEveryFrameUses) {
  const ShapedLine& kept = text.shape(font, "kept", false);
  const_cast<ShapedLine&>(kept).width = -1;  // a new shaping of it would not carry this
  text.end_frame();
  std::string line;
  while (line.size() < (256u << 10)) line += "lorem ipsum dolor sit amet ";
  const std::int64_t before = heap_in_use();
  for (int i = 0; i < 40; ++i) {
    line[static_cast<std::size_t>(i)] = 'X';  // a text of its own each frame
    (void)text.shape(font, line, false);
    ASSERT_EQ(text.shape(font, "kept", false).width, -1) << "frame " << i;
    text.end_frame();
    ASSERT_LT(heap_in_use() - before, 48 << 20) << "frame " << i;
  }
}

}  // namespace
}  // namespace marvek::ui_qt

namespace marvek::ui_qt {
namespace {

// Selected text that runs into Hebrew is marked where its letters are drawn: the first two
// Hebrew letters of "abc שלום def" lie at the word's right end, not next to "abc ".
TEST(QtTextField, ASelectionIntoRightToLeftLettersMarksTheirGlyphs) {
  OffscreenApp h;
  ui::Entity<ui::kit::TextField> field;
  OffscreenWindow w =
      h.open_window<ui::kit::TextField>({400, 60}, [&](ui::Window& window, ui::App& app) {
        field = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& cx) {
          ui::kit::TextField f(cx, {.id = "f"});
          f.set_text("abc \u05e9\u05dc\u05d5\u05dd def", cx);
          f.edit(cx, [](ui::TextModel& m) { m.select(0, 8); });  // "abc " and two letters
          return f;
        });
        field.read(app).focus(window);
        return field;
      });
  w.settle();
  const ui::TextRunPrim* line = nullptr;
  std::vector<ui::Bounds> quads;
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p); run && run->text.starts_with("abc"))
      line = run;
    if (const auto* quad = std::get_if<ui::QuadPrim>(&p); quad && quad->bounds.size.width > 3)
      quads.push_back(quad->bounds);
  }
  ASSERT_TRUE(line);
  // The selection's marks are as tall as the line and start at its top.
  std::erase_if(quads, [&](const ui::Bounds& b) {
    return b.top() != line->origin.y || b.size.height != line->line_height;
  });
  const auto marked = [&](float x, float y) {
    return std::ranges::any_of(quads, [&](const ui::Bounds& b) {
      return x >= b.left() && x < b.right() && y >= b.top() && y < b.bottom();
    });
  };
  const float y = line->origin.y + line->line_height / 2;
  const auto [shin_lamed_left, shin_lamed_right] =
      h.text_system().stretch_bounds(line->font, line->text, 4, 8);
  const auto [rest_left, rest_right] =
      h.text_system().stretch_bounds(line->font, line->text, 8, 12);
  ASSERT_LT(rest_right, shin_lamed_left + 0.5F);  // the unselected letters lie to the left
  EXPECT_TRUE(marked(line->origin.x + 2, y));     // "a"
  EXPECT_TRUE(marked(line->origin.x + (shin_lamed_left + shin_lamed_right) / 2, y));  // ש, ל
  EXPECT_FALSE(marked(line->origin.x + (rest_left + rest_right) / 2, y));             // ו, ם
}

}  // namespace
}  // namespace marvek::ui_qt

namespace marvek::ui_qt {
namespace {

// A text area of the given size holding `text`, focused, and where its caret stands.
struct TextArea {
  TextArea(ui::Size size, const std::string& text)
      : w(h.open_window<ui::kit::TextField>(size, [&](ui::Window& window, ui::App& app) {
          field = app.new_entity<ui::kit::TextField>([&](ui::Context<ui::kit::TextField>& cx) {
            ui::kit::TextField f(cx, {.id = "f", .multi_line = true});
            f.set_text(text, cx);
            return f;
          });
          field.read(app).focus(window);
          return field;
        })) {
    w.settle();
  }
  // The caret's box with the caret moved to `offset`.
  ui::Bounds caret_at(std::uint32_t offset) {
    field.update(h.app(), [&](ui::kit::TextField& f, ui::Context<ui::kit::TextField>& cx) {
      f.edit(cx, [&](ui::TextModel& m) { m.select(offset, offset); });
    });
    w.settle();
    const std::optional<ui::Bounds> box = field.read(h.app()).cursor_bounds(w.window());
    EXPECT_TRUE(box);
    return box ? *box : ui::Bounds{};
  }
  OffscreenApp h;
  ui::Entity<ui::kit::TextField> field;
  OffscreenWindow w;
};

// A text area's wrapped row keeps its paragraph's direction: a Hebrew paragraph's row that starts
// with English words has them on its right, the Hebrew after them on its left, and the caret and
// a click agree with where the letters are drawn.
TEST(QtTextField, AWrappedRowRunsInItsParagraphsDirection) {
  const std::string shalom = "\u05e9\u05dc\u05d5\u05dd";
  const std::string text = shalom + " " + shalom + " alpha beta gamma delta " + "kappa " + shalom +
                           " " + shalom + " " + shalom;
  TextArea area({180, 300}, text);
  // The row that holds "kappa" and the Hebrew after it.
  const ui::TextRunPrim* row = nullptr;
  std::size_t rows = 0;
  for (const ui::Primitive& p : area.w.display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (!run || run->text.empty()) continue;
    ++rows;
    EXPECT_EQ(run->direction_override, U'\u200F') << run->text;
    if (run->text.find("kappa") != std::string_view::npos) row = run;
  }
  ASSERT_GT(rows, 2u);
  ASSERT_TRUE(row);
  ASSERT_NE(row->text.find(shalom), std::string_view::npos) << row->text;
  ASSERT_FALSE(row->text.starts_with(shalom)) << row->text;
  const auto kappa = static_cast<std::uint32_t>(text.find("kappa"));
  const auto after = static_cast<std::uint32_t>(text.find(shalom, kappa));
  const ui::Bounds at_kappa = area.caret_at(kappa);
  const ui::Bounds at_hebrew = area.caret_at(after);
  EXPECT_EQ(at_kappa.top(), at_hebrew.top());
  EXPECT_LT(at_hebrew.left(), at_kappa.left());
  // A click just right of the Hebrew word's start lands in the Hebrew, not past "kappa".
  const std::uint32_t hit =
      area.field.read(area.h.app())
          .offset_at(area.w.window(),
                     {at_hebrew.left() - 3, at_hebrew.top() + at_hebrew.size.height / 2});
  EXPECT_GE(hit, after);
  EXPECT_LE(hit, after + shalom.size());
}

// At the end of a right-to-left text the caret stands at its left, where the next letter goes,
// and at its start on the right; it was drawn at the right for both.
TEST(QtTextField, TheCaretAtTheEndOfRightToLeftTextStandsAtItsLeft) {
  const std::string text = "\u05e9\u05dc\u05d5\u05dd \u05dc\u05db\u05d5\u05dc\u05dd";
  TextArea area({400, 120}, text);
  const float start = area.caret_at(0).left();
  const float end = area.caret_at(static_cast<std::uint32_t>(text.size())).left();
  EXPECT_LT(end + 40.0F, start);  // the text's two ends, some 70 px apart
}

}  // namespace
}  // namespace marvek::ui_qt
