#pragma once

// The input method bridge: Qt's input-method queries answered from the focused input's handler,
// and Qt's input-method events (preedit, commit, replacement) applied to it. Positions are
// UTF-16 code units on both sides.

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <functional>
#include <memory>
#include <optional>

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
// The text, positions and selection are those of the text without the preedit (the caret sits
// where the preedit starts), as input methods read them; the caret rectangle is where it is drawn.
void answer_input_method_query(QInputMethodQueryEvent& query, ui::InputHandler* handler,
                               const InputHints& hints, ui::Window& window, ui::App& app);

// Applies the event: the replacement range (relative to the caret, or to the start of the
// marked text while there is one) with the commit string, then the preedit as the new marked
// text with its cursor or selection; an event with neither removes the marked text.
void apply_input_method_event(const QInputMethodEvent& event, ui::InputHandler& handler,
                              ui::Window& window, ui::App& app);

// What the bridge tells the platform's input method, which asks the input again only when told.
class InputMethodPlatform {
 public:
  virtual ~InputMethodPlatform() = default;
  // Ask the focused input these queries again.
  virtual void update(Qt::InputMethodQueries queries) = 0;
  // Hand the composition in progress to the input as committed text (an input method event).
  virtual void commit() = 0;
  // Drop the composition in progress.
  virtual void reset() = 0;
};

// The application's input method (QGuiApplication::inputMethod()).
InputMethodPlatform& qt_input_method();

// Keeps the platform's input method in step with the window's focused input. Called after each
// change the window went through, it tells the input method when the focus moved and when the
// caret, selection or preedit moved; a composition left in a field that loses the focus is
// committed there, and one that the program took away (by replacing the text) is dropped.
class InputMethodTracker {
 public:
  explicit InputMethodTracker(InputMethodPlatform& platform) : platform_(&platform) {}
  void set_platform(InputMethodPlatform& platform) { platform_ = &platform; }

  // Where input method events go: the focused input's handler, or, while a composition is
  // being committed into the field it was typed in, that field's.
  std::shared_ptr<ui::InputHandler> target(ui::Window& window) const;
  // After an input method event was applied: its changes are the input method's own.
  void applied(ui::Window& window, ui::App& app);
  // After anything else that may have moved the focus or changed the focused input.
  void check(ui::Window& window, ui::App& app);

 private:
  struct State {
    std::optional<ui::FocusId> focus;
    std::shared_ptr<ui::InputHandler> handler;
    std::optional<ui::Utf16Selection> selection;
    std::optional<ui::Utf16Range> marked;
    std::optional<ui::Bounds> caret;
  };
  static State read(ui::Window& window, ui::App& app);

  InputMethodPlatform* platform_;
  State last_;
  std::shared_ptr<ui::InputHandler> committing_to_;
};

}  // namespace marvek::ui_qt
