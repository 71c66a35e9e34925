#pragma once

// The input method bridge: Qt's input-method queries answered from the focused input's handler,
// and Qt's input-method events (preedit, commit, replacement) applied to it. Positions are
// UTF-16 code units on both sides.

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <functional>

#include "ui/app.hpp"
#include "ui/text/input_handler.hpp"
#include "ui/window.hpp"

namespace marvek::ui_qt {

// What the input method should know of the focused input beyond its text.
struct InputHints {
  bool hidden = false;     // a masked input (a password): no prediction, no learning
  bool multiline = false;  // Enter inserts a line break
};

// Fills every query of `query`; with no handler, the input is disabled and nothing else is set.
void answer_input_method_query(QInputMethodQueryEvent& query, ui::InputHandler* handler,
                               const InputHints& hints, ui::Window& window, ui::App& app);

// Applies the event: the replacement range (relative to the caret, or to the start of the
// marked text while there is one) with the commit string, then the preedit as the new marked
// text with its cursor or selection; an event with neither removes the marked text.
void apply_input_method_event(const QInputMethodEvent& event, ui::InputHandler& handler,
                              ui::Window& window, ui::App& app);

}  // namespace marvek::ui_qt
