#pragma once

// Text measurement: the interface the platform backend implements with real shaping, and a
// deterministic fixed-advance implementation for tests and headless runs.

#include <cstdint>
#include <string_view>
#include <vector>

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

class TextSystem {
 public:
  virtual ~TextSystem() = default;

  virtual IntrinsicWidths intrinsic_widths(const FontSpec& font, std::string_view text) = 0;

  // Replaces `out` with the lines of `text` broken to at most `wrap_width` (infinity: only at
  // hard breaks). A piece wider than the line stays whole and overflows. With `ellipsis`, lines
  // are not wrapped but cut to `wrap_width` and end in "…".
  virtual void layout_lines(const FontSpec& font, std::string_view text, float wrap_width,
                            bool ellipsis, std::vector<TextLine>& out) = 0;
};

// Every code point advances by `advance_em` times the font size; lines break at spaces.
class FixedAdvanceTextSystem final : public TextSystem {
 public:
  explicit FixedAdvanceTextSystem(float advance_em = 0.5f) : advance_em_(advance_em) {}

  IntrinsicWidths intrinsic_widths(const FontSpec& font, std::string_view text) override;
  void layout_lines(const FontSpec& font, std::string_view text, float wrap_width, bool ellipsis,
                    std::vector<TextLine>& out) override;

 private:
  float advance_em_;
};

}  // namespace marvek::ui
