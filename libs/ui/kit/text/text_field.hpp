#pragma once

// The kit's text inputs: a single line and a text area, drawn on the TextModel. A field paints
// its text, selection, caret (blinking while focused) and placeholder; a single line scrolls
// sideways to keep the caret in view, a text area grows up to `max_lines` and then scrolls.
// Pointer: a press places the caret, a drag selects, a double press selects a word, a triple
// press a line, shift extends; the middle button pastes the primary selection, and every
// selection made is written to it. Keys are the actions of the context "Input" (see
// ui/text/text_input.hpp and kit::init), and the field reports InputChanged and InputSubmitted.
//
// A text area inserts a line break on Enter; with `report_enter` it reports Enter and
// Ctrl+Enter (InputSubmitted, with their flags) and inserts nothing, and Shift+Enter inserts a
// line break and is reported with the shift flag.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/task.hpp"
#include "ui/text/text_input.hpp"
#include "ui/text/text_model.hpp"

namespace marvek::ui::kit {

// The caret shows for this long, then hides for as long, while its field holds the focus.
inline constexpr Duration kCaretBlink = std::chrono::milliseconds(500);

struct TextFieldOptions {
  std::string id = "text-field";  // the element id
  std::string placeholder{};
  std::string label{};  // the accessible name
  bool multi_line = false;
  bool read_only = false;
  bool masked = false;
  bool disabled = false;
  bool report_enter = false;    // a text area: see above
  std::uint32_t max_lines = 8;  // a text area's tallest, in lines
  // Off for a field inside a box that draws the frame itself: the field then has no border,
  // ground or padding of its own, which would draw a second box inside the first.
  bool framed = true;
};

namespace detail {

// One line of the shown text: bytes [start, end) of it, the end before its line break. A
// line that a wrap ends has its end at the next line's start.
struct FieldLine {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Breaks `text` at its line breaks and, for a finite `width`, wraps it there. Every offset of
// the text lies on a line; an empty text has one empty line.
void break_field_lines(TextSystem& text_system, const FontSpec& font, std::string_view text,
                       float width, std::vector<FieldLine>& out);

// A row as it is measured and drawn: behind the mark of its paragraph's direction (`mark`,
// `shift` bytes) in a text that may run right to left, since a wrapped row alone would take the
// direction of its own first letter.
struct ShownRow {
  std::string joined;
  std::string_view text;  // the row, or `joined`
  std::uint32_t shift = 0;
  char32_t mark = 0;
};

// What the field's drawing keeps from frame to frame: where its text was laid out, for the
// pointer and the input method, and how far it is scrolled.
struct FieldGeometry {
  Bounds bounds;  // the text box, window coordinates
  std::string family;
  FontSpec font;  // its family points into `family`
  float line_height = 0;
  std::string text;  // the text as shown (masked, or the placeholder's empty text)
  std::vector<FieldLine> lines;
  // Per line, the mark of its paragraph's direction (U+200F or U+200E); none while the text
  // holds nothing that runs right to left.
  std::vector<char32_t> marks;
  Point scroll;  // 0 or negative: x for a single line, y for a text area
  bool reveal_caret = true;
  bool drawn = false;

  // Fills `marks` for `lines`.
  void mark_directions();
  ShownRow row(std::size_t i) const;
  std::size_t line_of(std::uint32_t offset) const;
  // The last offset a caret on `row` can take: before the last character of a row that a wrap
  // ends, whose end offset is the next row's start (select moves back to a grapheme start).
  std::uint32_t row_last(std::size_t row) const;
  // The shown offset nearest to a window position.
  std::uint32_t offset_at(TextSystem& ts, Point position) const;
  // The caret's (or an offset's) box in window coordinates.
  Bounds caret_box(TextSystem& ts, std::uint32_t offset) const;
};

}  // namespace detail

class TextField {
 public:
  TextField(Context<TextField>& cx, TextFieldOptions options);

  const TextModel& model() const { return model_; }
  const std::string& text() const { return model_.text(); }
  const TextFieldOptions& options() const { return options_; }
  const FocusHandle& focus_handle() const { return focus_; }
  void focus(Window& window) const;
  bool enabled() const { return !options_.disabled; }

  // Changes made by the program: they notify, and send no InputChanged.
  void set_text(std::string_view text, Context<TextField>& cx);
  void select_all(Context<TextField>& cx);
  // Shows the caret at once and starts its blink again.
  void restart_caret(Context<TextField>& cx);
  // A disabled field takes no focus, no pointer and no keys, and is drawn faded.
  void set_enabled(bool on, Context<TextField>& cx);
  void set_read_only(bool on, Context<TextField>& cx);
  void set_placeholder(std::string text, Context<TextField>& cx);
  void set_accessible_name(std::string name, Context<TextField>& cx);
  // A text area's tallest, in lines (at least 1); what no longer fits scrolls.
  void set_max_lines(std::uint32_t lines, Context<TextField>& cx);
  // Inserts "\n" over the selection; false in a single line or a read-only field.
  bool insert_line_break(Context<TextField>& cx);
  // As the user would: replaces the selection, then InputChanged.
  void replace_selection(std::string_view text, Context<TextField>& cx);
  template <class F>
  void edit(Context<TextField>& cx, F&& f) {
    const std::uint64_t before = model_.revision();
    const std::uint32_t anchor = model_.anchor(), head = model_.head();
    f(model_);
    after_change(cx, before, anchor, head);
  }

  // Whether the caret is drawn in the frame `window` draws now (focused, enabled, editable,
  // in the shown half of its blink).
  bool caret_visible(const Window& window) const;
  // The caret's box in window coordinates (logical px) in the last drawn frame.
  std::optional<Bounds> cursor_bounds(Window& window) const;
  Point scroll_offset() const { return geometry_->scroll; }
  // The shown offset of the text under a window position in the last drawn frame.
  std::uint32_t offset_at(Window& window, Point position) const;

  AnyElement render(Window& window, Context<TextField>& cx);

 private:
  class Handler;
  void after_change(Context<TextField>& cx, std::uint64_t before, std::uint32_t anchor,
                    std::uint32_t head);
  void publish_selection(App& app);
  void copy_to_clipboard(App& app) const;
  void press(const MouseDownEvent& e, Window& window, Context<TextField>& cx);
  void drag_to(Point position, Window& window, Context<TextField>& cx);
  void end_drag(Context<TextField>& cx);
  void keep_blinking(bool focused, Context<TextField>& cx);
  // Up and Down in a text area: to the row above or below as drawn, at the caret's x (kept over
  // consecutive moves); false on the first or last row, or before the text is drawn.
  // Whether the paragraph that holds the caret runs right to left.
  bool caret_paragraph_leftwards() const;
  bool move_by_row(TextModel::Direction direction, bool extend, Window& window,
                   Context<TextField>& cx);
  // Home and End in a text area: to the start or the end of the row shown, which a long line
  // wraps into; false when a line move does it (one row, or the text not drawn yet).
  bool move_to_row_edge(TextModel::Direction direction, bool extend, Context<TextField>& cx);
  // A text area drawn from the model's text over more than one row: the moves above act.
  bool rows_shown() const;

  TextModel model_;
  FocusHandle focus_;
  TextFieldOptions options_;
  std::shared_ptr<detail::FieldGeometry> geometry_;
  Instant blink_epoch_{};
  Task<void> blink_;
  // The selection last written to the primary selection (revision, anchor, head).
  std::optional<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> published_;
  bool selecting_ = false;  // a left-button drag is selecting
  bool was_focused_ = false;
  // A drag after a double or triple press extends by words or lines from this range.
  enum class DragUnit : std::uint8_t { Character, Word, Line } drag_unit_ = DragUnit::Character;
  TextRange drag_origin_;
  std::optional<float> row_goal_x_;  // the x that consecutive row moves keep
};

}  // namespace marvek::ui::kit
