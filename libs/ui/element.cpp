/*
 * Measures and paints text, and gives the placeholder element its layout node.
 * TextElement::request_layout copies the style metrics and registers a callback; measure then
 * answers size questions from cached widths and line counts; paint breaks the text again at the
 * final box width and emits one run per line. The window's scratch line vector is shared, so
 * neither step relies on lines left there by the other.
 */
#include "ui/element.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/measure.hpp"
#include "ui/window.hpp"

namespace marvek::ui {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

FontSpec font_of(const TextStyle& s) {
  return {s.font_family, s.font_size, s.font_weight, s.italic};
}

}  // namespace

std::string_view one_line(std::string_view text) {
  // One newline byte becomes one space, so the length stays the same. The returned view points
  // into the arena and lasts no longer than that memory.
  auto* copy = static_cast<char*>(current_arena().allocate(text.size(), 1));
  std::ranges::replace_copy(text, copy, '\n', ' ');
  return {copy, text.size()};
}

LayoutId TextElement::request_layout(Window& window, App&) {
  // measure is a static callback that receives just this element, so the window and metrics must
  // be stored before it is registered below.
  window_ = &window;
  const TextStyle& style = window.text_style();
  font_ = font_of(style);
  white_space_ = style.white_space;
  // As in CSS, a text kept on one line takes its line breaks for spaces: a name from a server
  // may hold some, and the row that shows it has room for one line.
  if (white_space_ == WhiteSpace::NoWrap && text_.find('\n') != std::string_view::npos) {
    text_ = one_line(text_);
  }
  text_overflow_ = style.text_overflow;
  overflow_wrap_ = style.overflow_wrap;
  line_height_ = style.line_height();
  layout_id = window.request_measured_layout(default_style(), &TextElement::measure, this);
  return layout_id;
}

Size TextElement::measure(void* p, const MeasureRequest& r) {
  auto* self = static_cast<TextElement*>(p);
  if (self->text_.empty()) return {0, 0};
  TextSystem& ts = self->window_->text_system();
  const FontSpec& font = self->font_;
  std::vector<TextLine>& lines = self->window_->text_lines_scratch();
  if (!self->intrinsic_done_) {
    const IntrinsicWidths iw = wrapped_intrinsic_widths(
        ts, font, self->text_,
        self->white_space_ == WhiteSpace::PreWrap ? LineWrap::Preformatted : LineWrap::Words, lines);
    self->min_content_ = iw.min_content;
    self->max_content_ = iw.max_content;
    self->single_line_ = self->text_.find('\n') == std::string_view::npos;
    if (self->single_line_) {
      // A line made of spaces alone counts as zero lines and gets no height at full width.
      self->hard_lines_ = self->text_.find_first_not_of(' ') == std::string_view::npos ? 0 : 1;
    } else {
      ts.layout_lines(font, self->text_, kInf, LineWrap::Words, lines);
      self->hard_lines_ = lines.size();
    }
    self->intrinsic_done_ = true;
  }
  const bool nowrap = self->white_space_ == WhiteSpace::NoWrap;
  const bool ellipsis = nowrap && self->text_overflow_ == TextOverflow::Ellipsis;
  const float max_c = self->max_content_;
  // With an ellipsis the text may shrink to nothing; other unwrapped text reports its full width
  // as its minimum and overflows a narrower box.
  const float min_c = nowrap ? (ellipsis ? 0.0f : max_c) : self->min_content_;
  const float w = measured_width(r, min_c, max_c);
  std::size_t count = self->hard_lines_;
  // The hard line count holds at full width or wider; below it the text wraps. The cached width
  // starts at -1, so the first wrap is computed. Three lines of height 20 give 60.
  if (!nowrap && w < max_c) {
    if (w != self->wrapped_width_) {
      ts.layout_lines(font, self->text_, w, self->wrap_mode(), lines);
      self->wrapped_width_ = w;
      self->wrapped_lines_ = lines.size();
    }
    count = self->wrapped_lines_;
  }
  return {w, static_cast<float>(count) * self->line_height_};
}

void TextElement::prepaint(Window&, App&) {}

void TextElement::paint(Window& window, App&) {
  window.inspect_text(text_);
  if (text_.empty()) return;
  const Bounds b = window.layout_bounds(layout_id);
  // Metrics come from layout; colour and decorations may follow a hover refinement.
  const TextStyle& now = window.text_style();
  const FontSpec& font = font_;
  const bool nowrap = white_space_ == WhiteSpace::NoWrap;
  const bool ellipsis = nowrap && text_overflow_ == TextOverflow::Ellipsis;
  std::vector<TextLine>& lines = window.text_lines_scratch();
  // The tolerance absorbs rounding in the box width. This branch trims spaces at both ends, so
  // preformatted text goes through the line breaker instead.
  if (single_line_ && intrinsic_done_ && max_content_ <= b.size.width + 0.01f &&
      white_space_ != WhiteSpace::PreWrap) {
    // One line that fits: no breaking to do.
    const std::size_t first = text_.find_first_not_of(' ');
    if (first == std::string_view::npos) return;
    const std::size_t last = text_.find_last_not_of(' ');
    // The end is exclusive: for "  hi " the positions found are 2 and 3, which gives the range 2
    // to 4.
    lines.assign(1, TextLine{static_cast<std::uint32_t>(first),
                             static_cast<std::uint32_t>(last + 1), max_content_, false});
  } else {
    window.text_system().layout_lines(font, text_, nowrap && !ellipsis ? kInf : b.size.width,
                                      ellipsis ? LineWrap::Ellipsis : wrap_mode(), lines);
  }
  const float lh = line_height_;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TextLine& l = lines[i];
    TextRunPrim run;
    run.origin = {b.left(), b.top() + static_cast<float>(i) * lh};
    run.width = l.width;
    run.line_height = lh;
    run.text = text_.substr(l.begin, l.end - l.begin);
    run.ellipsis = l.ellipsis;
    run.font = font;
    run.color = now.color;
    run.underline = now.underline;
    run.strikethrough = now.strikethrough;
    window.paint_text_run(run);
  }
}

LayoutId EmptyElement::request_layout(Window& window, App&) {
  layout_id = window.request_layout(style, {});
  return layout_id;
}

}  // namespace marvek::ui
