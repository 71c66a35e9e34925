/*
 * Moves keyboard focus between a text field and the rows below it. Down in the field is caught as
 * an input action, while keys on a focused row are handled as plain key presses.
 */
#include "view/elements/list_keys.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "ui/text/text_input.hpp"

namespace marvek::desktop::view {

using namespace ui;

Div list_arrow_keys(Div element, std::vector<FocusHandle> rows, FocusHandle field) {
  if (rows.empty()) return element;
  // Caught in the capture phase, before the field can use Down itself; when the field lacks focus,
  // the action is passed on.
  element = std::move(element).capture_action<input::Down>(
      [first = rows.front(), field](const input::Down&, Window& w, App&) {
        if (!field.is_focused(w)) {
          w.propagate();
          return;
        }
        first.focus(w);
      });
  return std::move(element).on_key_down([rows = std::move(rows), field = std::move(field)](
                                            const KeyDownEvent& e, Window& w, App&) {
    if (e.keystroke.modifiers.any()) return;
    const std::string_view key = e.keystroke.key;
    const auto at =
        std::ranges::find_if(rows, [&](const FocusHandle& f) { return f.is_focused(w); });
    if (at == rows.end()) return;
    const auto index = static_cast<std::size_t>(at - rows.begin());
    const FocusHandle* next = nullptr;
    if (key == keys::kDown) {
      // Stops at the last row: with three rows, index 2 gives min(3, 2) = 2. Up from the first row
      // returns to the field.
      next = &rows[std::min(index + 1, rows.size() - 1)];
    } else if (key == keys::kUp) {
      next = index == 0 ? &field : &rows[index - 1];
    } else if (key == keys::kHome) {
      next = &rows.front();
    } else if (key == keys::kEnd) {
      next = &rows.back();
    }
    if (next == nullptr) return;
    next->focus(w);
    w.stop_propagation();
  });
}

}  // namespace marvek::desktop::view
