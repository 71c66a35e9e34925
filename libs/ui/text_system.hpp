#pragma once

// Text measurement: the interface the platform backend implements with real shaping, and a
// deterministic fixed-advance implementation for tests and headless runs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/color.hpp"

namespace marvek::ui {

struct FontSpec {
  std::string_view family;  // empty: the default family
  float size = 16;          // px
  std::uint16_t weight = 400;
  bool italic = false;
};

// One laid-out line: a byte range of the text (trailing spaces excluded) and its width. An
// ellipsised line draws "…" after its range, and `width` includes it.
struct TextLine {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  float width = 0;
  bool ellipsis = false;
};

struct IntrinsicWidths {
  float min_content = 0;  // the widest piece that cannot be broken
  float max_content = 0;  // the widest line when only hard breaks ("\n") break
};

enum class UnderlineKind : std::uint8_t { Straight, Wavy };

struct Underline {
  Hsla color;
  float thickness = 1;
  UnderlineKind kind = UnderlineKind::Straight;
  friend bool operator==(const Underline&, const Underline&) = default;
};

// The look of a stretch of `length` bytes of a line; runs follow each other from byte 0.
struct TextRun {
  std::uint32_t length = 0;
  Hsla color;
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  std::optional<Hsla> strikethrough;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A run placed on its line: bytes [begin, end) drawn from x over width, with its look.
struct ShapedRun {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  float x = 0;
  float width = 0;
  Hsla color;
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  std::optional<Hsla> strikethrough;
};

// How `layout_lines` breaks: at spaces only (a word wider than the line overflows, as CSS's
// default), at spaces and inside a word that is wider than the line, as BreakWords but keeping
// each line's leading spaces (preformatted text: code), or not at all but cut with "…" at the
// width.
enum class LineWrap : std::uint8_t { Words, BreakWords, Preformatted, Ellipsis };

class TextSystem {
 public:
  virtual ~TextSystem() = default;

  // --- single-line queries (a line is text without "\n"; a "\n" in it counts as a glyph)

  // The byte offset of the character boundary under `x` (logical px from the line's start):
  // the boundary before the character whose box holds x; nothing when x lies outside the line.
  virtual std::optional<std::uint32_t> index_for_x(const FontSpec& font, std::string_view line,
                                                   float x) = 0;
  // The character boundary nearest to `x`, clamped to the line (0 left of it, the end right).
  virtual std::uint32_t closest_index_for_x(const FontSpec& font, std::string_view line,
                                            float x) = 0;
  // The x of the boundary at `index`; an index inside a character counts from its start, one
  // past the end is the line's width.
  virtual float x_for_index(const FontSpec& font, std::string_view line, std::uint32_t index) = 0;
  // Where a caret at `index` stands: `x_for_index`, but at the end of a line that runs right to
  // left the end's place as the line orders it, not the line's width.
  virtual float caret_x(const FontSpec& font, std::string_view line, std::uint32_t index) {
    return x_for_index(font, line, index);
  }
  // The least and greatest x that the characters of [begin, end) take on the line. Left to right
  // these are the x of its two ends; right to left a stretch starts at its right edge, and in
  // mixed text its extremes can lie inside it.
  virtual std::pair<float, float> stretch_bounds(const FontSpec& font, std::string_view line,
                                                 std::uint32_t begin, std::uint32_t end) {
    return {x_for_index(font, line, begin), x_for_index(font, line, end)};
  }
  // Places `runs` (lengths summing to at most the line's size; the rest takes the last run's
  // look, or none when there are no runs) and replaces `out` with them, split nowhere else.
  virtual void shape_runs(const FontSpec& font, std::string_view line,
                          std::span<const TextRun> runs, std::vector<ShapedRun>& out) = 0;
  // The font families installed, sorted, without duplicates.
  virtual std::vector<std::string> font_families() = 0;

  virtual IntrinsicWidths intrinsic_widths(const FontSpec& font, std::string_view text) = 0;

  // Replaces `out` with the lines of `text` broken to at most `wrap_width` (infinity: only at
  // hard breaks) as `wrap` says. Intrinsic widths always count a word whole.
  virtual void layout_lines(const FontSpec& font, std::string_view text, float wrap_width,
                            LineWrap wrap, std::vector<TextLine>& out) = 0;
};

// The intrinsic widths of `text` as `wrap` lays it out: preformatted lines also count their
// leading spaces, which intrinsic_widths leaves out. `scratch` holds the lines laid out for it.
IntrinsicWidths wrapped_intrinsic_widths(TextSystem& text_system, const FontSpec& font,
                                         std::string_view text, LineWrap wrap,
                                         std::vector<TextLine>& scratch);

// Every code point advances by `advance_em` times the font size (bold ones, weight 600 and
// above, by the bold advance, the same unless set); lines break at spaces.
class FixedAdvanceTextSystem final : public TextSystem {
 public:
  explicit FixedAdvanceTextSystem(float advance_em = 0.5f)
      : advance_em_(advance_em), bold_advance_em_(advance_em) {}
  void set_bold_advance_em(float advance_em) { bold_advance_em_ = advance_em; }

  IntrinsicWidths intrinsic_widths(const FontSpec& font, std::string_view text) override;
  void layout_lines(const FontSpec& font, std::string_view text, float wrap_width, LineWrap wrap,
                    std::vector<TextLine>& out) override;
  std::optional<std::uint32_t> index_for_x(const FontSpec& font, std::string_view line,
                                           float x) override;
  std::uint32_t closest_index_for_x(const FontSpec& font, std::string_view line, float x) override;
  float x_for_index(const FontSpec& font, std::string_view line, std::uint32_t index) override;
  void shape_runs(const FontSpec& font, std::string_view line, std::span<const TextRun> runs,
                  std::vector<ShapedRun>& out) override;
  // "Fixed Sans" and "Fixed Mono", plus what set_font_families gave.
  std::vector<std::string> font_families() override;
  void set_font_families(std::vector<std::string> families) { families_ = std::move(families); }

 private:
  float advance(const FontSpec& font) const {
    return font.size * (font.weight >= 600 ? bold_advance_em_ : advance_em_);
  }
  std::vector<std::string> families_{"Fixed Mono", "Fixed Sans"};
  float advance_em_;
  float bold_advance_em_;
};

}  // namespace marvek::ui
