#pragma once

// What kind of text the focused input holds, for the platform's input method: a masked input (a
// password) is neither predicted nor learned nor converted, and a multi-line one takes Enter as a
// line break. The handlers of the library's inputs implement it beside InputHandler, and the
// backend asks for it through a cast, so that an input of another kind needs nothing new.

#include "ui/text/text_model.hpp"

namespace marvek::ui {

class App;

class InputKind {
 public:
  virtual ~InputKind() = default;
  // Nothing when the input is gone.
  virtual std::optional<TextModelOptions> input_options(App& app) = 0;
};

}  // namespace marvek::ui
