#pragma once

// What the platform's input method talks to: the focused text input, seen in UTF-16 code units
// (the unit input methods count in). The backend asks the window for the focused handler
// (Window::focused_input_handler()) and calls it on the UI thread. The window itself
// types the text of a key that no binding or listener took into it.
//
// A "marked" range is the input method's preedit text: shown in place, underlined, and replaced
// by the next marking or by the committed text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/geometry.hpp"

namespace marvek::ui {

class Window;
class App;

// [start, end) in UTF-16 code units of the input's text.
struct Utf16Range {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool empty() const { return start == end; }
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct Utf16Selection {
  Utf16Range range;
  bool reversed = false;  // the head is at range.start
  friend bool operator==(const Utf16Selection&, const Utf16Selection&) = default;
};

class InputHandler {
 public:
  virtual ~InputHandler() = default;

  // Nothing when the input is gone (its entity was released).
  virtual std::optional<Utf16Selection> selected_text_range(Window& window, App& app) = 0;
  virtual std::optional<Utf16Range> marked_text_range(Window& window, App& app) = 0;
  // The text of the range, clamped to the text; `adjusted` receives the range actually read.
  virtual std::optional<std::string> text_for_range(Utf16Range range,
                                                    std::optional<Utf16Range>& adjusted,
                                                    Window& window, App& app) = 0;
  // Commits `text` over `range` (nothing: the marked range, else the selection) and ends the
  // marking.
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                     Window& window, App& app) = 0;
  // Puts preedit `text` over `range` (nothing: the marked range, else the selection) and marks
  // it; `selected` is the caret or selection inside the new text, relative to its start.
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range,
                                              std::string_view text,
                                              std::optional<Utf16Range> selected, Window& window,
                                              App& app) = 0;
  // Keeps the preedit text as typed text.
  virtual void unmark_text(Window& window, App& app) = 0;
  // Where the range is drawn, in window coordinates, to place the input method's popup.
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Window& window, App& app) = 0;
};

}  // namespace marvek::ui
