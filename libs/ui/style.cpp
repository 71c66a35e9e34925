/*
 * Holds the shared defaults, the copy made when a shared look is first changed, and the merging of
 * an element's text changes into the style it inherits.
 */
#include "ui/style.hpp"

#include "ui/arena.hpp"

namespace marvek::ui {

const Style& default_style() {
  static const Style style;
  return style;
}

const StyleLook& default_look() {
  static const StyleLook look;
  return look;
}

// get() stands in the default for a null look. The copy is shallow: both looks point at the same
// shadow layers.
StyleLook* SharedLook::make_copy() const { return current_arena().make<StyleLook>(get()); }

TextStyle TextStyleRefinement::apply(const TextStyle& parent, float rem_px) const {
  TextStyle s = parent;
  if (color) s.color = *color;
  if (font_family) s.font_family = *font_family;
  if (font_size) {
    // An auto size resolves to NaN and keeps the inherited one.
    const float v = resolve_length(*font_size, parent.font_size, rem_px);
    if (!std::isnan(v)) s.font_size = v;
  }
  if (font_weight) s.font_weight = *font_weight;
  if (italic) s.italic = *italic;
  if (underline) s.underline = *underline;
  if (strikethrough) s.strikethrough = *strikethrough;
  if (white_space) s.white_space = *white_space;
  if (text_overflow) s.text_overflow = *text_overflow;
  if (overflow_wrap) s.overflow_wrap = *overflow_wrap;
  if (line_height) {
    if (line_height->relative) {
      s.line_height_relative = true;
      s.line_height_value = line_height->factor;
    } else {
      // Uses the size set above, not the parent's: relative(1.5) with 20 px text gives 30 px.
      const float v = resolve_length(line_height->absolute, s.font_size, rem_px);
      if (!std::isnan(v)) {
        s.line_height_relative = false;
        s.line_height_value = v;
      }
    }
  }
  return s;
}

}  // namespace marvek::ui
