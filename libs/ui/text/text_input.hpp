#pragma once

// A text input as an entity: a TextModel, a focus handle, a placeholder and a label, rendered as
// an element in the key context "Input" that handles the input actions below and hands the
// input method its handler. Embed it with view(entity); subscribe to InputChanged (the user
// changed the text) and InputSubmitted (Enter).
//
// Enter is reported with its flags, and a multi-line input also inserts a line break for
// Shift+Enter; what plain Enter does in a multi-line input is the subscriber's choice (send, or
// insert_line_break()). Parents that handle an action first, in the capture phase, keep it
// from the input by stopping it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/text/text_model.hpp"

namespace marvek::ui {

class Window;

// The actions of the key context "Input".
namespace input {

#define MARVEK_INPUT_ACTION(Name)                              \
  struct Name {                                                \
    static constexpr std::string_view kName = "input::" #Name; \
  }
MARVEK_INPUT_ACTION(Backspace);
MARVEK_INPUT_ACTION(Delete);
MARVEK_INPUT_ACTION(DeleteToPreviousWordStart);
MARVEK_INPUT_ACTION(DeleteToNextWordEnd);
MARVEK_INPUT_ACTION(Left);
MARVEK_INPUT_ACTION(Right);
MARVEK_INPUT_ACTION(SelectLeft);
MARVEK_INPUT_ACTION(SelectRight);
MARVEK_INPUT_ACTION(WordLeft);
MARVEK_INPUT_ACTION(WordRight);
MARVEK_INPUT_ACTION(SelectWordLeft);
MARVEK_INPUT_ACTION(SelectWordRight);
MARVEK_INPUT_ACTION(Up);
MARVEK_INPUT_ACTION(Down);
MARVEK_INPUT_ACTION(SelectUp);
MARVEK_INPUT_ACTION(SelectDown);
MARVEK_INPUT_ACTION(Home);
MARVEK_INPUT_ACTION(End);
MARVEK_INPUT_ACTION(SelectToHome);
MARVEK_INPUT_ACTION(SelectToEnd);
MARVEK_INPUT_ACTION(DocumentStart);
MARVEK_INPUT_ACTION(DocumentEnd);
MARVEK_INPUT_ACTION(SelectAll);
MARVEK_INPUT_ACTION(Copy);
MARVEK_INPUT_ACTION(Cut);
MARVEK_INPUT_ACTION(Undo);
MARVEK_INPUT_ACTION(Redo);
MARVEK_INPUT_ACTION(Paste);
MARVEK_INPUT_ACTION(Indent);
MARVEK_INPUT_ACTION(Escape);
#undef MARVEK_INPUT_ACTION

// "enter" is Enter{}, "shift-enter" sets `shift`, "ctrl-enter" sets `secondary`.
struct Enter {
  static constexpr std::string_view kName = "input::Enter";
  bool shift = false;
  bool secondary = false;
};

inline constexpr std::string_view kContext = "Input";

// Adds the default bindings of the context "Input" to `keymap` and the actions to `registry`.
void add_default_bindings(Keymap& keymap);
void register_actions(ActionRegistry& registry);

}  // namespace input

struct InputChanged {};
struct InputSubmitted {
  bool shift = false;
  bool secondary = false;
};

struct TextInputOptions {
  std::string id = "text-input";  // the element id
  std::string placeholder{};
  std::string label{};  // the accessible name
  bool multi_line = false;
  bool read_only = false;
  bool masked = false;
};

class TextInput {
 public:
  TextInput(Context<TextInput>& cx, TextInputOptions options);

  const TextModel& model() const { return model_; }
  const std::string& text() const { return model_.text(); }
  const TextInputOptions& options() const { return options_; }
  const FocusHandle& focus_handle() const { return focus_; }
  void focus(Window& window) const { focus_.focus(window); }

  // Changes made by the program: they notify, and send no InputChanged.
  void set_text(std::string_view text, Context<TextInput>& cx);
  void set_read_only(bool on, Context<TextInput>& cx);
  void set_placeholder(std::string text, Context<TextInput>& cx);
  // Inserts "\n" over the selection; false in a single-line or read-only input.
  bool insert_line_break(Context<TextInput>& cx);
  // As the user would: replaces the selection, then InputChanged.
  void replace_selection(std::string_view text, Context<TextInput>& cx);
  // Selection and edits on the model itself; InputChanged follows when the text changed.
  template <class F>
  void edit(Context<TextInput>& cx, F&& f) {
    const std::uint64_t before = model_.revision();
    f(model_);
    changed(cx, before);
  }

  AnyElement render(Window& window, Context<TextInput>& cx);

 private:
  class Handler;
  void changed(Context<TextInput>& cx, std::uint64_t before);
  void copy_to_clipboard(App& app) const;

  TextModel model_;
  FocusHandle focus_;
  TextInputOptions options_;
};

}  // namespace marvek::ui
