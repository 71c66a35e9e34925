/*
 * Implements an editable text field, one-line or multi-line, as an entity that owns a text model
 * and an element built anew in each render. The render copies the shown text and the shown
 * selection offsets into the element, whose layout measures rows, whose prepaint fills a geometry
 * object held in common with the entity, and whose paint draws from it. Mouse presses, drags, row
 * moves and the input method's queries read that geometry between frames, so they work on what was
 * last drawn. Offsets come in model, shown and UTF-16 forms, and have to be converted where one
 * part hands them to another. Changes made by keys, mouse and input method go through the edit
 * call, with after_change handling the caret, the primary selection and the change event.
 */
#include "ui/kit/text/text_field.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "ui/bidi.hpp"
#include "ui/div.hpp"
#include "ui/text/editing.hpp"
#include "ui/text/input_kind.hpp"
#include "ui/window.hpp"

namespace marvek::ui::kit {

namespace {

// Counted into the content width as well as drawn, so a caret behind the last glyph still fits
// inside the clipped box.
constexpr float kCaretWidth = 1.5f;
// As a width it means no wrapping: break_field_lines tests for a finite width before it breaks
// paragraphs.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Translucent, and painted before the row's glyphs, so selected text stays readable.
Hsla selection_color() {
  return themed(rgba(51, 132, 255, 0.35f), rgba(92, 156, 255, 0.45f)).resolve();
}
Hsla placeholder_color() { return themed(rgb(128, 134, 146), rgb(120, 128, 140)).resolve(); }
Hsla field_background() { return themed(white(), rgb(24, 28, 36)).resolve(); }
Hsla field_border() { return themed(rgb(200, 204, 212), rgb(58, 64, 76)).resolve(); }
Hsla focus_ring() { return themed(rgb(51, 132, 255), rgb(92, 156, 255)).resolve(); }

FontSpec font_of(const TextStyle& s) {
  return {s.font_family, s.font_size, s.font_weight, s.italic};
}

// What a double press takes: the word under the offset (UAX #29, as the word moves go), a run of
// spaces, or one other span (a punctuation mark, an emoji); a line break takes nothing. At the
// end of a word, the word before the offset.
TextRange word_at(std::string_view text, std::uint32_t offset) {
  if (text.empty()) return {};
  const auto probe = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
  const std::vector<unicode::WordSpan> spans = unicode::word_spans(text);
  if (spans.empty()) return {probe, probe};
  // Finds the first span that ends after the offset. In "ab cd" with offset 2 that is the space
  // {2, 3}; it begins at the offset, is no word and follows one, so the step back below yields
  // "ab", {0, 2}.
  auto it = std::upper_bound(spans.begin(), spans.end(), std::size_t{probe},
                             [](std::size_t o, const unicode::WordSpan& s) { return o < s.end; });
  // At the very end of the text no span ends later, so the last one is taken.
  if (it == spans.end()) {
    --it;
  } else if (it != spans.begin() && it->begin == probe && !it->is_word && std::prev(it)->is_word) {
    --it;
  }
  // Tested after the step back, so a press at the end of a line still takes its last word, while
  // one on an empty line gives an empty range.
  if (text[it->begin] == '\n' || text[it->begin] == '\r') return {probe, probe};
  return {static_cast<std::uint32_t>(it->begin), static_cast<std::uint32_t>(it->end)};
}

// The paragraph around the offset, without its line feeds. In "ab\ncd" offset 2 gives {0, 2} and
// offset 3 gives {3, 5}: the backward search starts one byte before the offset, so a line feed
// right at the offset ends the line instead of starting it.
TextRange line_at(std::string_view text, std::uint32_t offset) {
  // Offset 0 needs its own case, since subtracting one from an unsigned zero would wrap and make
  // rfind search the whole text.
  const std::size_t before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  const std::uint32_t start =
      before == std::string_view::npos ? 0 : static_cast<std::uint32_t>(before + 1);
  const std::size_t after = text.find('\n', offset);
  const std::uint32_t end = after == std::string_view::npos
                                ? static_cast<std::uint32_t>(text.size())
                                : static_cast<std::uint32_t>(after);
  return {start, end};
}

}  // namespace

namespace detail {

// Fills out with the byte range of each row. Rows split by wrapping touch, the end of one being
// the start of the next, while a line feed leaves a gap of one byte; row_last relies on that
// difference. "ab\ncd" unwrapped gives {0, 2} and {3, 5}, "ab\n" gives {0, 2} and {3, 3}, and
// empty text gives {0, 0}, so there is at least one row.
void break_field_lines(TextSystem& ts, const FontSpec& font, std::string_view text, float width,
                       std::vector<FieldLine>& out) {
  out.clear();
  std::vector<TextLine> soft;
  std::size_t pos = 0;
  for (;;) {
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string_view::npos) stop = text.size();
    const auto begin = static_cast<std::uint32_t>(pos);
    const auto end = static_cast<std::uint32_t>(stop);
    if (std::isfinite(width) && stop > pos) {
      // As a text area: a word wider than the field breaks rather than running out of it, and
      // a line's indentation counts in its first row, which starts at the paragraph's start.
      // A line that fits is one row at any width: its unbounded layout, the same for every
      // width the field is sized at, tells so without breaking it again.
      const std::string_view line = text.substr(pos, stop - pos);
      ts.layout_lines(font, line, kInf, LineWrap::Preformatted, soft);
      // The wrapped layout is asked for only when the unbounded one does not fit; either way soft
      // then holds the rows to use.
      if (soft.size() != 1 || soft[0].width > width) {
        ts.layout_lines(font, line, width, LineWrap::Preformatted, soft);
      }
      // Only the starts of the laid-out rows are used, each row ending where the next begins, so
      // no byte is lost between them. For a 12-byte paragraph at 10 with soft starts 0, 4 and 9
      // the rows are {10, 14}, {14, 19} and {19, 22}.
      std::uint32_t start = begin;
      for (std::size_t i = 1; i < soft.size(); ++i) {
        const std::uint32_t next = begin + soft[i].begin;
        // A start that does not advance would add an empty row, which line_of could not tell from
        // its neighbour.
        if (next <= start) continue;
        out.push_back({start, next});
        start = next;
      }
      out.push_back({start, end});
    } else {
      out.push_back({begin, end});
    }
    // Tested after the row is added, so text ending in a line feed goes round once more and gets
    // its empty last row.
    if (stop >= text.size()) break;
    pos = stop + 1;
  }
}

// Needs the lines to be filled already. Marks stay empty when nothing can run leftwards, and row()
// then hands out plain text at no cost of joining.
void FieldGeometry::mark_directions() {
  marks.clear();
  if (!may_run_leftwards(text)) return;
  std::vector<std::uint32_t> starts;
  starts.reserve(lines.size());
  for (const FieldLine& l : lines) starts.push_back(l.start);
  marks = paragraph_marks(text, starts);
}

// The row as it has to be measured: its text, behind the direction mark of its paragraph if there
// are marks. Shift is the mark's length in bytes, so with a 3-byte mark the row's offset 4 is byte
// 7 of the shown text. Callers add shift before measuring and take it off a measured index. The
// index must be below the number of lines.
ShownRow FieldGeometry::row(std::size_t i) const {
  const FieldLine& l = lines[i];
  ShownRow out;
  out.text = std::string_view(text).substr(l.start, l.end - l.start);
  if (i >= marks.size()) return out;
  out.mark = marks[i];
  unicode::append_utf8(out.joined, out.mark);
  out.shift = static_cast<std::uint32_t>(out.joined.size());
  out.joined.append(out.text);
  out.text = out.joined;
  return out;
}

// With rows {0, 5} and {5, 9} offset 5 is on row 1; with {0, 2} and {3, 5} offset 2, the line feed
// itself, is on row 0. An empty list gives 0, so callers that index the lines must check for that
// first.
std::size_t FieldGeometry::line_of(std::uint32_t offset) const {
  // The last line starting at or before the offset: a wrapped line's end is the next one's.
  auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](std::uint32_t o, const FieldLine& l) { return o < l.start; });
  return it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin() - 1);
}

// The last offset that line_of still puts on this row. A wrapped row {0, 5} followed by {5, 9}
// gives 4, because 5 already belongs to the next row; a row ended by a line feed, or the last one,
// gives its own end.
std::uint32_t FieldGeometry::row_last(std::size_t row) const {
  const FieldLine& line = lines[row];
  const bool wrapped = row + 1 < lines.size() && lines[row + 1].start == line.end;
  return wrapped && line.end > line.start ? line.end - 1 : line.end;
}

// Turns a window position into an offset in the shown text, not in the model's. Scroll is zero or
// negative and is therefore subtracted. Positions above or below the text go to the first or last
// row, which lets a drag outside the field still select.
std::uint32_t FieldGeometry::offset_at(TextSystem& ts, Point position) const {
  if (lines.empty()) return 0;
  const float y = position.y - bounds.top() - scroll.y;
  // The lower limit of 1 keeps the division sound while the line height is still zero.
  const auto row = static_cast<std::ptrdiff_t>(std::floor(y / std::max(1.0f, line_height)));
  const auto i = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(row, 0, static_cast<std::ptrdiff_t>(lines.size()) - 1));
  const ShownRow shown = this->row(i);
  const std::uint32_t at =
      ts.closest_index_for_x(font, shown.text, position.x - bounds.left() - scroll.x);
  // A hit inside the direction mark counts as the row's start: with shift 3, index 1 becomes 0 and
  // index 7 becomes 4.
  return lines[i].start + std::max(at, shown.shift) - shown.shift;
}

// Takes a shown offset and returns a box in window coordinates with the scroll applied, so it can
// lie outside the field's bounds. Before any lines exist it is the field's origin.
Bounds FieldGeometry::caret_box(TextSystem& ts, std::uint32_t offset) const {
  if (lines.empty()) return {bounds.origin, {kCaretWidth, line_height}};
  const std::size_t i = line_of(offset);
  const FieldLine& l = lines[i];
  const ShownRow shown = row(i);
  // The offset is held to the row's end, so one beyond the text measures as the end of the last
  // row.
  const float x = ts.caret_x(font, shown.text, std::min(offset, l.end) - l.start + shown.shift);
  return {
      {bounds.left() + scroll.x + x, bounds.top() + scroll.y + static_cast<float>(i) * line_height},
      {kCaretWidth, line_height}};
}

// The field's text box: measured by its lines, drawing text, selection, marked range and
// caret inside its bounds.
class FieldContentElement final : public Element {
 public:
  // Keeps the text style at hand for the later steps: measure, prepaint and paint use these
  // members and do not ask for the style again.
  LayoutId request_layout(Window& window, App&) override {
    window_ = &window;
    const TextStyle& ts = window.text_style();
    font_ = font_of(ts);
    line_height_ = ts.line_height();
    color_ = ts.color;
    // The layout keeps a bare pointer to this element, so the element has to stay in place until
    // the layout has been computed.
    layout_id =
        window.request_measured_layout(default_style(), &FieldContentElement::measure, this);
    return layout_id;
  }

  // Brings the shared geometry up to date with this frame's bounds, text and rows, then settles
  // the scroll. Order matters: the rows need the bounds and the font, the marks need the rows, and
  // the scroll needs the rows' count.
  void prepaint(Window& window, App&) override {
    FieldGeometry& g = *geometry;
    g.bounds = window.layout_bounds(layout_id);
    // The geometry is read after this frame, so the family name and the text are stored in its own
    // strings, and its font takes the family from there.
    g.family = std::string(font_.family);
    g.font = font_;
    g.font.family = g.family;
    g.line_height = line_height_;
    g.text = std::string(text);
    TextSystem& ts = window.text_system();
    // Without wrapping, each paragraph of the text makes one row.
    break_field_lines(ts, g.font, g.text, multi_line ? g.bounds.size.width : kInf, g.lines);
    g.mark_directions();
    g.drawn = true;
    // Keep the caret in view after it moved; otherwise only keep the offset in range.
    if (multi_line) {
      // Scroll runs from -max to 0. Ten rows of 20 in a height of 100 give max 100; with the caret
      // on row 7, whose top is 140, the scroll becomes 100 - 140 - 20 = -60, and the caret's row
      // ends exactly at the lower edge.
      const float content = static_cast<float>(g.lines.size()) * line_height_;
      const float max = std::max(0.0f, content - g.bounds.size.height);
      if (g.reveal_caret) {
        const float top = static_cast<float>(g.line_of(caret)) * line_height_;
        if (top + g.scroll.y < 0) g.scroll.y = -top;
        if (top + line_height_ + g.scroll.y > g.bounds.size.height)
          g.scroll.y = g.bounds.size.height - top - line_height_;
      }
      // Clamped even when nothing is revealed, since deleted rows or a taller field can leave the
      // old scroll beyond its range.
      g.scroll = {0, std::clamp(g.scroll.y, -max, 0.0f)};
    } else {
      // Text 200 wide in a field of 120 has a content width of 201.5 and a max of 81.5; a caret at
      // its end scrolls by 120 - 200 - 1.5 = -81.5, just inside the range. Without the caret's
      // width in the sum the clamp would push the caret out of view.
      const float content =
          ts.x_for_index(g.font, g.text, static_cast<std::uint32_t>(g.text.size())) + kCaretWidth;
      const float max = std::max(0.0f, content - g.bounds.size.width);
      if (g.reveal_caret) {
        const float x = ts.x_for_index(g.font, g.text, caret);
        if (x + g.scroll.x < 0) g.scroll.x = -x;
        if (x + kCaretWidth + g.scroll.x > g.bounds.size.width)
          g.scroll.x = g.bounds.size.width - x - kCaretWidth;
      }
      g.scroll = {std::clamp(g.scroll.x, -max, 0.0f), 0};
    }
    // A request lasts one frame. If it stayed set, each repaint would pull the view back to the
    // caret and undo wheel scrolling.
    g.reveal_caret = false;
  }

  // Draws back to front: the placeholder, then for each visible row its selection, glyphs and
  // input method underline, and the caret last. It only reads the geometry, so prepaint must have
  // run for the same text.
  void paint(Window& window, App&) override {
    const FieldGeometry& g = *geometry;
    window.inspect_text(text.empty() ? placeholder : text);
    if (window.inspecting()) {
      window.inspect_states(states);
      window.inspect_input(input);
    }
    TextSystem& ts = window.text_system();
    // Scrolled rows and the caret reach past the field's box, so they are clipped to it. The pop
    // at the end must pair with this push, so there can be no early return in between.
    window.push_content_mask(g.bounds);
    const Point origin{g.bounds.left() + g.scroll.x, g.bounds.top() + g.scroll.y};
    // Empty text still has one empty row in the geometry, but that row draws no glyphs, so the
    // placeholder stands alone.
    if (text.empty() && !placeholder.empty()) {
      std::vector<TextLine>& lines = window.text_lines_scratch();
      ts.layout_lines(g.font, placeholder, multi_line ? g.bounds.size.width : kInf,
                      LineWrap::BreakWords, lines);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        TextRunPrim run;
        run.origin = {origin.x, origin.y + static_cast<float>(i) * line_height_};
        run.width = lines[i].width;
        run.line_height = line_height_;
        run.text = placeholder.substr(lines[i].begin, lines[i].end - lines[i].begin);
        run.font = g.font;
        run.color = placeholder_color();
        window.paint_text_run(run);
      }
    }
    for (std::size_t i = 0; i < g.lines.size(); ++i) {
      const FieldLine& l = g.lines[i];
      const float top = origin.y + static_cast<float>(i) * line_height_;
      // Skips rows wholly above or below the box, which keeps long texts cheap to paint.
      if (top + line_height_ < g.bounds.top() || top > g.bounds.bottom()) continue;
      // Measured behind its paragraph's mark, which the run is drawn behind too.
      const ShownRow shown = g.row(i);
      const std::string_view line = shown.text;
      const std::uint32_t shift = shown.shift;
      // The part of the selection on this row. With "ab\ncd" and the selection {1, 4}, row 0 has
      // {1, 2} and a sliver for the break, and row 1 has {3, 4}.
      const std::uint32_t a = std::max(selection.start, l.start);
      const std::uint32_t b = std::min(selection.end, l.end);
      // A selection that goes on past a line break shows a sliver for the break.
      const bool past_break = selection.end > l.end && l.end < text.size() && text[l.end] == '\n';
      // The second case serves rows where no letter is selected but the break is: an empty line
      // inside the selection, or a selection that starts at the line's end.
      if (a < b || (past_break && selection.start <= l.end)) {
        // Right-to-left letters lie apart from where their offsets would put them: each piece
        // of one direction is marked where its glyphs are.
        const std::uint32_t from = a - l.start + shift, to = std::max(a, b) - l.start + shift;
        const float sliver = past_break ? line_height_ / 3 : 0.0f;
        const auto mark = [&](float x0, float x1) {
          window.paint_quad(
              {{{origin.x + x0, top}, {x1 - x0, line_height_}}, {}, selection_color(), {}, {}});
        };
        if (may_run_leftwards(line)) {
          for (const auto& [p, q] : direction_runs(line, from, to)) {
            const auto [x0, x1] = ts.stretch_bounds(g.font, line, p, q);
            mark(x0, x1);
          }
          const float end = ts.x_for_index(g.font, line, static_cast<std::uint32_t>(line.size()));
          if (past_break) mark(end, end + sliver);
        } else {
          mark(ts.x_for_index(g.font, line, from), ts.x_for_index(g.font, line, to) + sliver);
        }
      }
      // A row holding nothing but its direction mark has no glyphs to draw.
      if (line.size() > shift) {
        TextRunPrim run;
        run.origin = {origin.x, top};
        run.width = ts.x_for_index(g.font, line, static_cast<std::uint32_t>(line.size()));
        run.line_height = line_height_;
        // The run gets the row's text without the mark; the mark goes along as the direction
        // override, so its glyphs land where the measurements above put them.
        run.text = text.substr(l.start, l.end - l.start);
        run.direction_override = shown.mark;
        run.font = g.font;
        run.color = color_;
        window.paint_text_run(run);
      }
      // Underlines the text the input method is still composing, cut to this row. The strict
      // comparisons leave out rows the range merely touches.
      if (marked && marked->start < l.end && marked->end > l.start) {
        const float x0 =
            ts.x_for_index(g.font, line, std::max(marked->start, l.start) - l.start + shift);
        const float x1 =
            ts.x_for_index(g.font, line, std::min(marked->end, l.end) - l.start + shift);
        window.paint_quad(
            {{{origin.x + x0, top + line_height_ - 1}, {x1 - x0, 1}}, {}, color_, {}, {}});
      }
    }
    if (caret_visible) {
      window.paint_quad({g.caret_box(ts, caret), {}, color_, {}, {}});
    }
    window.pop_content_mask();
  }

  // Shared with the TextField, which keeps it after this element is gone.
  std::shared_ptr<FieldGeometry> geometry;
  std::string_view text;         // as shown, in the frame arena
  std::string_view placeholder;  // in the frame arena
  TextRange selection;           // shown offsets
  // A shown offset too: the moving end of the selection.
  std::uint32_t caret = 0;
  std::optional<TextRange> marked;
  bool caret_visible = false;
  bool multi_line = false;
  // Limits the measured height only; rows beyond it are reached by scrolling.
  std::uint32_t max_lines = 1;
  AccessibleStates states;
  InspectedInput input;  // filled only while the window inspects

 private:
  // Called back during layout, where NaN stands for a side not settled yet. The width is the known
  // one, else the definite space available, else the wider of text and placeholder plus the caret:
  // 40 and 100 give 101.5.
  static Size measure(void* p, const MeasureRequest& r) {
    auto* self = static_cast<FieldContentElement*>(p);
    TextSystem& ts = self->window_->text_system();
    float w = r.known_width;
    if (std::isnan(w)) {
      w = r.available_width.is_definite()
              ? r.available_width.value
              : std::max(ts.intrinsic_widths(self->font_, self->text).max_content,
                         ts.intrinsic_widths(self->font_, self->placeholder).max_content) +
                    kCaretWidth;
    }
    std::size_t lines = 1;
    // The height follows from the rows at the width just chosen, between one and max_lines: 7 rows
    // with a limit of 4 and a line height of 20 make 80.
    if (self->multi_line) {
      std::vector<FieldLine> scratch;
      break_field_lines(ts, self->font_, self->text, w, scratch);
      lines =
          std::clamp<std::size_t>(scratch.size(), 1, std::max<std::uint32_t>(1, self->max_lines));
    }
    return {w, std::isnan(r.known_height) ? static_cast<float>(lines) * self->line_height_
                                          : r.known_height};
  }

  Window* window_ = nullptr;
  FontSpec font_;
  float line_height_ = 0;
  Hsla color_;
};

}  // namespace detail

// The input method's view of one field; does nothing once the field is gone.
class TextField::Handler final : public InputHandler, public InputKind {
 public:
  explicit Handler(WeakEntity<TextField> field) : field_(std::move(field)) {}

  std::optional<TextModelOptions> input_options(App& app) override {
    return read(app, [](const TextField& f) { return f.model_.options(); });
  }

  std::optional<Utf16Selection> selected_text_range(Window&, App& app) override {
    return read(app, [](const TextField& f) { return editing::selected_range(f.model_); });
  }
  // There are two layers of optional here: the outer is empty when the field is gone, the inner
  // when nothing is marked. Both are reported as no range.
  std::optional<Utf16Range> marked_text_range(Window&, App& app) override {
    auto r = read(app, [](const TextField& f) { return editing::marked_range(f.model_); });
    return r ? *r : std::nullopt;
  }
  std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted,
                                            Window&, App& app) override {
    return read(app, [&](const TextField& f) {
      return editing::text_for_range(f.model_, range, adjusted);
    });
  }
  // Input method changes take the same edit path as keys, so the caret and the change event are
  // handled alike.
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window&,
                             App& app) override {
    edit(app, [&](TextModel& m) { editing::replace_text(m, range, text); });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected, Window&,
                                      App& app) override {
    edit(app, [&](TextModel& m) { editing::replace_and_mark(m, range, text, selected); });
  }
  void unmark_text(Window&, App& app) override {
    edit(app, [](TextModel& m) { m.unmark(); });
  }
  // Spans the caret boxes of both ends when they share a row and the end lies to the right: lefts
  // of 10 and 60 give a width of 50. For a range that wraps or runs leftwards the box stays a
  // caret's width at the start.
  std::optional<Bounds> bounds_for_range(Utf16Range range, Window& window, App& app) override {
    auto b = read(app, [&](const TextField& f) -> std::optional<Bounds> {
      if (!f.geometry_->drawn) return std::nullopt;
      const TextModel& m = f.model_;
      // The range goes from UTF-16 units to model offsets and then to shown ones, which are what
      // the geometry counts in.
      const TextRange r = m.from_utf16(range);
      TextSystem& ts = window.text_system();
      Bounds box = f.geometry_->caret_box(ts, m.to_display(r.start));
      const Bounds end = f.geometry_->caret_box(ts, m.to_display(r.end));
      if (end.top() == box.top() && end.left() > box.left())
        box.size.width = end.left() - box.left();
      return box;
    });
    if (!b || !*b) return std::nullopt;
    // The platform counts in window pixels, which the zoom scales.
    const float z = window.zoom();
    const Bounds& l = **b;
    return Bounds{{l.origin.x * z, l.origin.y * z}, {l.size.width * z, l.size.height * z}};
  }

 private:
  // Wraps the callback's result in an optional that is empty once the field is gone, so a query
  // needs no separate check for a live field.
  template <class F>
  auto read(App& app, F f) -> std::optional<std::invoke_result_t<F&, const TextField&>> {
    auto r = field_.update(app, [&](TextField& t, Context<TextField>&) { return f(t); });
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // A disabled field drops the change here, even if a handler from an earlier frame still gets
  // events.
  template <class F>
  void edit(App& app, F f) {
    (void)field_.update(app, [&](TextField& t, Context<TextField>& cx) {
      if (t.enabled()) t.edit(cx, f);
    });
  }
  // Weak, so that a handler held by the window does not keep the field alive.
  WeakEntity<TextField> field_;
};

TextField::TextField(Context<TextField>& cx, TextFieldOptions options)
    : model_(TextModelOptions{!options.multi_line, options.read_only, options.masked}),
      focus_(cx.focus_handle()),
      options_(std::move(options)),
      geometry_(std::make_shared<detail::FieldGeometry>()),
      blink_epoch_(cx.now()) {
  // Set here for the initial state; set_enabled keeps it in step later.
  focus_.tab_stop(!options_.disabled);
}

void TextField::focus(Window& window) const {
  if (enabled()) focus_.focus(window);
}

// Goes straight to the model rather than through edit: it works on a disabled field too and emits
// no InputChanged. The column remembered for Up and Down belonged to the old text and is dropped.
void TextField::set_text(std::string_view text, Context<TextField>& cx) {
  model_.set_text(text);
  row_goal_x_.reset();
  geometry_->reveal_caret = true;
  cx.notify();
}

// Leaves the primary selection alone, as this is the program's choice and not the user's.
void TextField::select_all(Context<TextField>& cx) {
  model_.select_all();
  row_goal_x_.reset();
  geometry_->reveal_caret = true;
  cx.notify();
}

// Moving the epoch to now starts a fresh blink phase, and phase 0 is a visible one.
void TextField::restart_caret(Context<TextField>& cx) {
  blink_epoch_ = cx.now();
  cx.notify();
}

// Ends a running drag as well, without publishing its selection.
void TextField::set_enabled(bool on, Context<TextField>& cx) {
  options_.disabled = !on;
  focus_.tab_stop(on);
  selecting_ = false;
  // A disabled field takes no input method events: a preedit in it stays as typed.
  if (!on) model_.unmark();
  cx.notify();
}

// The flag is held twice, by the options for the caret and the reported states and by the model
// for edits, so both must change together.
void TextField::set_read_only(bool on, Context<TextField>& cx) {
  options_.read_only = on;
  model_.set_read_only(on);
  cx.notify();
}

void TextField::set_placeholder(std::string text, Context<TextField>& cx) {
  options_.placeholder = std::move(text);
  cx.notify();
}

void TextField::set_accessible_name(std::string name, Context<TextField>& cx) {
  options_.label = std::move(name);
  cx.notify();
}

// Zero counts as one line.
void TextField::set_max_lines(std::uint32_t lines, Context<TextField>& cx) {
  lines = std::max<std::uint32_t>(1, lines);
  if (options_.max_lines == lines) return;
  options_.max_lines = lines;
  geometry_->reveal_caret = true;  // a shorter area must still show the caret's line
  cx.notify();
}

// Reports whether the model took the line break; a one-line field returns false without touching
// the model.
bool TextField::insert_line_break(Context<TextField>& cx) {
  if (!options_.multi_line) return false;
  bool done = false;
  edit(cx, [&](TextModel& m) { done = m.insert("\n"); });
  return done;
}

void TextField::replace_selection(std::string_view text, Context<TextField>& cx) {
  edit(cx, [&](TextModel& m) { m.insert(text); });
}

bool TextField::caret_paragraph_leftwards() const {
  return paragraph_leftwards(paragraph_at(model_.text(), model_.head()));
}

// Moves the caret one drawn row up or down. Returns false when no rows are shown or there is none
// in that direction, and the caller then falls back to the model's own line move.
bool TextField::move_by_row(TextModel::Direction direction, bool extend, Window& window,
                            Context<TextField>& cx) {
  if (!rows_shown()) return false;
  const detail::FieldGeometry& g = *geometry_;
  const bool up = direction == TextModel::Direction::Backward;
  const std::uint32_t head = model_.head();
  const std::size_t row = g.line_of(head);
  if (up ? row == 0 : row + 1 >= g.lines.size()) return false;
  TextSystem& ts = window.text_system();
  const Bounds caret = g.caret_box(ts, head);
  // The first vertical move starts from the caret's own x; later ones reuse the remembered x, so
  // passing through a short row does not lose the column.
  const float x = row_goal_x_.value_or(caret.left());
  // Aims at the middle of the neighbouring row. With a line height of 20 and the caret's top at
  // 40, up gives 30 and down gives 70.
  const float y = caret.top() + (up ? -0.5f : 1.5f) * g.line_height;
  // Past the end of a row that a wrap ends, the offset is the next row's start: the caret stays
  // on the row it went to.
  const std::uint32_t target =
      std::min(g.offset_at(ts, {x, y}), g.row_last(up ? row - 1 : row + 1));
  edit(cx, [&](TextModel& m) { m.select(extend ? m.anchor() : target, target); });
  // Stored after the edit, because after_change clears the goal; set earlier it would be lost at
  // once.
  row_goal_x_ = x;
  return true;
}

// Takes Home and End to the edges of the drawn row rather than of the paragraph. Returns false
// when rows are not shown, leaving the move to the model.
bool TextField::move_to_row_edge(TextModel::Direction direction, bool extend,
                                 Context<TextField>& cx) {
  if (!rows_shown()) return false;
  const detail::FieldGeometry& g = *geometry_;
  const std::size_t row = g.line_of(model_.head());
  const std::uint32_t target =
      direction == TextModel::Direction::Forward ? g.row_last(row) : g.lines[row].start;
  edit(cx, [&](TextModel& m) { m.select(extend ? m.anchor() : target, target); });
  return true;
}

// Tells whether the geometry may be used for moves by row. It may be older than the model, as when
// two keys arrive between frames; comparing the texts catches that. With fewer than two rows the
// model's own moves do.
bool TextField::rows_shown() const {
  const detail::FieldGeometry& g = *geometry_;
  // Offsets of the drawn text are the model's while it shows the model's text: a text area is
  // never masked.
  return options_.multi_line && g.drawn && g.lines.size() >= 2 && g.text == model_.text();
}

// Takes the revision, anchor and head from before a change and compares them with the model's
// present ones. Only a real difference reveals the caret and restarts its blinking, and only a new
// revision emits InputChanged; the repaint is asked for regardless.
void TextField::after_change(Context<TextField>& cx, std::uint64_t before, std::uint32_t anchor,
                             std::uint32_t head) {
  row_goal_x_.reset();
  const bool text_changed = model_.revision() != before;
  if (text_changed || model_.anchor() != anchor || model_.head() != head) {
    geometry_->reveal_caret = true;
    blink_epoch_ = cx.now();
    // During a drag this would write to the primary selection at each step, so end_drag publishes
    // the final one.
    if (!selecting_) publish_selection(cx);
  }
  if (text_changed) cx.emit(InputChanged{});
  cx.notify();
}

// Masked text is kept out of the primary selection, and an empty selection leaves the earlier
// content in place.
void TextField::publish_selection(App& app) {
  if (!model_.has_selection() || model_.options().masked) return;
  const auto now = std::make_tuple(model_.revision(), model_.anchor(), model_.head());
  // The same selection at the same revision is not written twice, which also avoids taking the
  // primary selection back from another program that has set it since.
  if (published_ == now) return;
  published_ = now;
  app.write_to_primary(std::string(model_.selected_text()));
}

void TextField::copy_to_clipboard(App& app) const {
  // When the model has nothing to copy, the clipboard keeps its content.
  if (auto text = model_.copy()) app.write_to_clipboard(ClipboardItem::plain(std::move(*text)));
}

bool TextField::caret_visible(const Window& window) const {
  if (!enabled() || options_.read_only || !focus_.is_focused(window)) return false;
  // Counts whole blink intervals since the epoch: even ones show the caret, odd ones hide it. At
  // 2.4 intervals the phase is 2 and the caret shows.
  const auto phase = (window.now() - blink_epoch_) / kCaretBlink;
  return phase % 2 == 0;
}

std::optional<Bounds> TextField::cursor_bounds(Window& window) const {
  if (!geometry_->drawn) return std::nullopt;
  return geometry_->caret_box(window.text_system(), model_.to_display(model_.head()));
}

// Returns an offset in the shown text; press and drag_to convert theirs to the model's with
// from_display.
std::uint32_t TextField::offset_at(Window& window, Point position) const {
  return geometry_->offset_at(window.text_system(), position);
}

// Sets the selection from a press, and records the unit and origin range that drag_to extends
// from.
void TextField::press(const MouseDownEvent& e, Window& window, Context<TextField>& cx) {
  const std::uint32_t at =
      model_.from_display(geometry_->offset_at(window.text_system(), e.position));
  // A middle press puts the caret at the pointer and pastes the primary selection there; with
  // nothing to paste the caret still moves. It starts no drag.
  if (e.button == MouseButton::Middle) {
    std::optional<std::string> primary = cx.app().read_from_primary();
    edit(cx, [&](TextModel& m) {
      m.move_to(at);
      if (primary && !primary->empty()) m.paste(*primary);
    });
    return;
  }
  // Masked text has no words or lines to show: every multiple press selects it all.
  const std::string_view text =
      model_.options().masked ? std::string_view() : std::string_view(model_.text());
  const std::uint32_t count = e.click_count == 0 ? 1 : e.click_count;
  // Set before the edit, so after_change already holds back the primary selection.
  selecting_ = true;
  edit(cx, [&](TextModel& m) {
    // The masked case comes first, as text is an empty view there and could give neither a word
    // nor a length.
    if (count >= 2 && m.options().masked) {
      drag_unit_ = DragUnit::Line;
      drag_origin_ = {0, static_cast<std::uint32_t>(m.text().size())};
    } else if (count == 2) {
      drag_unit_ = DragUnit::Word;
      drag_origin_ = word_at(text, at);
    } else if (count >= 3) {
      drag_unit_ = DragUnit::Line;
      drag_origin_ = options_.multi_line ? line_at(text, at)
                                         : TextRange{0, static_cast<std::uint32_t>(text.size())};
    } else {
      drag_unit_ = DragUnit::Character;
      drag_origin_ = {at, at};
      // Shift extends from the existing anchor, which also becomes the drag's origin. The early
      // return keeps the select below from collapsing the selection to that origin.
      if (e.modifiers.shift) {
        m.select(m.anchor(), at);
        drag_origin_ = {m.anchor(), m.anchor()};
        return;
      }
    }
    m.select(drag_origin_.start, drag_origin_.end);
  });
}

// Extends by whole units and keeps the pressed unit selected, with the head on the pointer's side.
// From an origin word {4, 7}, a pointer in {0, 3} selects anchor 7 to head 0, and one in {8, 12}
// selects anchor 4 to head 12.
void TextField::drag_to(Point position, Window& window, Context<TextField>& cx) {
  const std::uint32_t at =
      model_.from_display(geometry_->offset_at(window.text_system(), position));
  const std::string_view text = model_.text();
  TextRange reach{at, at};
  if (drag_unit_ == DragUnit::Word) reach = word_at(text, at);
  if (drag_unit_ == DragUnit::Line)
    reach = options_.multi_line ? line_at(text, at)
                                : TextRange{0, static_cast<std::uint32_t>(text.size())};
  edit(cx, [&](TextModel& m) {
    if (reach.start < drag_origin_.start) {
      m.select(drag_origin_.end, reach.start);
    } else {
      m.select(drag_origin_.start, std::max(reach.end, drag_origin_.end));
    }
  });
}

// Does nothing when no drag is on, so the move and release handlers may both call it.
void TextField::end_drag(Context<TextField>& cx) {
  if (!selecting_) return;
  selecting_ = false;
  publish_selection(cx);
  cx.notify();
}

// Runs one timer task while the caret may blink. Assigning an empty task lets go of the running
// one once the field loses focus, is disabled or becomes read-only.
void TextField::keep_blinking(bool focused, Context<TextField>& cx) {
  if (!focused || !enabled() || options_.read_only) {
    blink_ = Task<void>();
    return;
  }
  // Called from each render, so a loop that is still running must be left alone.
  if (blink_.spawned() && !blink_.done()) return;
  blink_ = cx.spawn([](WeakEntity<TextField> weak, AsyncApp app) -> Task<void> {
    for (;;) {
      App* a = app.app();
      if (a == nullptr) co_return;
      // The wake-up is worked out from the epoch and not from the last one, so delays do not add
      // up: at 2.4 intervals phases is 2 and the next wake is at 3. An epoch restarted during the
      // sleep is picked up on the next round.
      auto next = weak.update(*a, [](TextField& f, Context<TextField>& c) {
        const auto phases = (c.now() - f.blink_epoch_) / kCaretBlink;
        return f.blink_epoch_ + (phases + 1) * kCaretBlink;
      });
      if (!next) co_return;
      co_await sleep_until(*next);
      // Only asks for a repaint; caret_visible decides then whether the caret shows. A field that
      // is gone ends the loop.
      if (!app.update(weak, [](TextField&, Context<TextField>& c) { c.notify(); })) co_return;
    }
  });
}

AnyElement TextField::render(Window& window, Context<TextField>& cx) {
  const bool on = enabled();
  const bool focused = on && focus_.is_focused(window);
  // A field that takes the focus shows its caret at once. A one-line field that Tab reaches
  // selects its text, as in other programs: typing replaces a name filled in for the user.
  if (focused && !was_focused_) {
    // Happens only on the change into focus, which was_focused_ records below, so later renders
    // neither restart the blinking nor select the text again.
    blink_epoch_ = cx.now();
    if (!options_.multi_line && window.focus_stepped() && !model_.text().empty()) {
      model_.select_all();  // not offered as the primary selection: nobody chose it
    }
  }
  was_focused_ = focused;
  keep_blinking(focused, cx);
  if (!on) selecting_ = false;

  auto* content = current_arena().make<detail::FieldContentElement>();
  content->geometry = geometry_;
  const bool empty = model_.text().empty();
  // Copied into the frame arena because the element holds only views.
  content->text = empty ? std::string_view() : arena_text(model_.display_text());
  content->placeholder = arena_text(options_.placeholder);
  const TextRange sel = model_.selection();
  // The model's offsets are turned into shown ones, since the element draws the display text,
  // which differs from the model's when masked.
  content->selection = {model_.to_display(sel.start), model_.to_display(sel.end)};
  content->caret = model_.to_display(model_.head());
  if (auto m = model_.marked_range())
    content->marked = TextRange{model_.to_display(m->start), model_.to_display(m->end)};
  content->caret_visible = caret_visible(window);
  content->multi_line = options_.multi_line;
  content->max_lines = options_.multi_line ? options_.max_lines : 1;
  content->states.read_only = options_.read_only;
  content->states.disabled = !on;
  if (window.inspecting()) {
    // In UTF-16 units of the text as shown, as assistive technology counts.
    const TextModel shown{model_.display_text()};
    content->input = {shown.text(), shown.to_utf16(content->caret),
                      shown.to_utf16(model_.to_display(model_.anchor())),
                      !model_.options().single_line};
  }

  Div root = div()
                 .id(ElementId::named(options_.id))
                 .role(options_.masked ? Role::PasswordField : Role::TextInput)
                 .aria_label(options_.label)
                 .cursor(CursorStyle::IBeam);
  if (options_.framed) {
    root = std::move(root)
               .padding_x(px(6))
               .padding_y(px(4))
               .border(px(1))
               .rounded(px(4))
               .bg(field_background())
               .border_color(focused ? focus_ring() : field_border());
  }
  // A disabled field is drawn faded and returns before the input handler, the focus tracking and
  // the listeners are attached.
  if (!on)
    return std::move(root).opacity(0.5f).cursor(CursorStyle::Arrow).child(AnyElement(content));

  window.handle_input(focus_, std::make_shared<Handler>(cx.weak_entity()));
  // These listeners are added only by a render that happens during a drag, which is why end_drag
  // asks for another render after clearing the flag.
  if (selecting_) {
    // The drag goes on outside the field, until the button is released anywhere.
    window.on_mouse_event<MouseMoveEvent>(
        [weak = cx.weak_entity()](const MouseMoveEvent& e, DispatchPhase p, Window& w, App& app) {
          // Events come by in more than one phase; acting in the bubble phase alone handles each
          // once.
          if (p != DispatchPhase::Bubble) return;
          (void)weak.update(app, [&](TextField& f, Context<TextField>& c) {
            if (e.pressed && e.pressed_button == MouseButton::Left) {
              f.drag_to(e.position, w, c);
            } else {
              f.end_drag(c);  // released outside the window
            }
          });
        });
    window.on_mouse_event<MouseUpEvent>(
        [weak = cx.weak_entity()](const MouseUpEvent& e, DispatchPhase p, Window&, App& app) {
          if (p != DispatchPhase::Bubble || e.button != MouseButton::Left) return;
          (void)weak.update(app, [](TextField& f, Context<TextField>& c) { f.end_drag(c); });
        });
  }

  using Dir = TextModel::Direction;
  using Unit = TextModel::Unit;
  // Builds the listener for one caret move. Line and line-edge moves try the drawn rows first; the
  // model's own move is the fallback when those return false.
  auto move = [&cx](Unit unit, Dir dir, bool extend) {
    return cx.listener(
        [unit, dir, extend](TextField& self, const auto&, Window& w, Context<TextField>& c) {
          if (unit == Unit::Line && self.move_by_row(dir, extend, w, c)) return;
          if (unit == Unit::LineBoundary && self.move_to_row_edge(dir, extend, c)) return;
          // Left and Right move the caret the way it goes on screen: in a right-to-left
          // paragraph Left goes on towards the paragraph's end.
          Dir way = dir;
          if ((unit == Unit::Character || unit == Unit::Word) && self.caret_paragraph_leftwards())
            way = dir == Dir::Forward ? Dir::Backward : Dir::Forward;
          self.edit(c, [&](TextModel& m) { m.move(unit, way, extend); });
        });
  };
  // Wraps a model operation without arguments as a listener; its bool result is not needed, as
  // after_change compares the state itself.
  auto edit_action = [&cx](bool (TextModel::*op)()) {
    return cx.listener([op](TextField& self, const auto&, Window&, Context<TextField>& c) {
      self.edit(c, [op](TextModel& m) { (m.*op)(); });
    });
  };
  Div handled =
      std::move(root)
          .key_context(input::kContext)
          .track_focus(focus_)
          .on_mouse_down(MouseButton::Left,
                         cx.listener([](TextField& self, const MouseDownEvent& e, Window& w,
                                        Context<TextField>& c) { self.press(e, w, c); }))
          .on_mouse_down(MouseButton::Middle,
                         cx.listener([](TextField& self, const MouseDownEvent& e, Window& w,
                                        Context<TextField>& c) {
                           self.focus_.focus(w);
                           self.press(e, w, c);
                         }))
          .on_scroll_wheel(cx.listener([](TextField& self, const ScrollWheelEvent& e, Window& w,
                                          Context<TextField>& c) {
            if (!self.options_.multi_line) return;
            const detail::FieldGeometry& g = *self.geometry_;
            // The same range as in prepaint, taken from the last drawn rows.
            const float max = std::max(
                0.0f, static_cast<float>(g.lines.size()) * g.line_height - g.bounds.size.height);
            const float dy = e.delta.y * (e.in_lines ? w.line_height() : 1.0f);
            const float next = std::clamp(g.scroll.y + dy, -max, 0.0f);
            // At the end of the range the event is not stopped, so an outer container can scroll
            // on: with max 100 and the scroll at -100, a further -20 clamps back to -100.
            if (next == g.scroll.y) return;
            self.geometry_->scroll.y = next;
            w.stop_propagation();
            c.notify();
          }));
  return editing::bind_caret_actions(std::move(handled), edit_action, move)
      .on_action<input::SelectAll>(
          cx.listener([](TextField& self, const input::SelectAll&, Window&, Context<TextField>& c) {
            self.edit(c, [](TextModel& m) { m.select_all(); });
          }))
      .on_action<input::Copy>(cx.listener([](TextField& self, const input::Copy&, Window&,
                                             Context<TextField>& c) { self.copy_to_clipboard(c); }))
      .on_action<input::Cut>(
          cx.listener([](TextField& self, const input::Cut&, Window&, Context<TextField>& c) {
            // Leaves before the copy, so a cut that may not remove the text does not change the
            // clipboard either.
            if (self.model_.options().read_only || self.model_.options().masked) return;
            // Copied first, since the cut removes the selection it reads.
            self.copy_to_clipboard(c);
            self.edit(c, [](TextModel& m) { m.cut(); });
          }))
      .on_action<input::Paste>(
          cx.listener([](TextField& self, const input::Paste&, Window&, Context<TextField>& c) {
            std::optional<ClipboardItem> item = c.app().read_from_clipboard();
            if (!item || !item->text) return;
            self.edit(c, [&](TextModel& m) { m.paste(*item->text); });
          }))
      .on_action<input::Enter>(
          cx.listener([](TextField& self, const input::Enter& e, Window&, Context<TextField>& c) {
            if (!self.options_.multi_line) {
              c.emit(InputSubmitted{e.shift, e.secondary});
              return;
            }
            if (self.options_.report_enter) {
              // The break goes in before the event is emitted, so a listener that reads the text
              // finds it there.
              if (e.shift) self.insert_line_break(c);
              c.emit(InputSubmitted{e.shift, e.secondary});
              return;
            }
            // A plain text area: Enter breaks the line, Ctrl+Enter is reported.
            if (e.secondary) {
              c.emit(InputSubmitted{e.shift, e.secondary});
            } else {
              self.insert_line_break(c);
            }
          }))
      .on_action<input::Indent>(
          cx.listener([](TextField& self, const input::Indent&, Window& w, Context<TextField>& c) {
            // A single line leaves Tab to focus movement.
            if (!self.options_.multi_line) {
              w.propagate();
              return;
            }
            self.edit(c, [](TextModel& m) { m.insert("\t"); });
          }))
      .on_action<input::Escape>(
          cx.listener([](TextField& self, const input::Escape&, Window& w, Context<TextField>& c) {
            // When the model had nothing to give up, the key goes on to whatever encloses the
            // field. This works on the model directly and not through edit, so the repaint is
            // asked for below.
            if (!editing::escape(self.model_)) {
              w.propagate();
              return;
            }
            c.notify();
          }))
      .child(AnyElement(content));
}

}  // namespace marvek::ui::kit
