#pragma once

// The updates that Desktop operations apply to the widget kit's text inputs: the editing text
// with its caret restarted, a restored draft, the caret shown again after a focus move, the
// search input taking the focus with its whole text selected, and a fixed connection field.

#include <string_view>

#include "ui/app.hpp"
#include "ui/kit/text/text_field.hpp"

namespace marvek::desktop::scrolling {

using InputEntity = ui::Entity<ui::kit::TextField>;

// The text of a message being edited, with the caret blinking again from now.
void input_set_text_restart_caret(const InputEntity& input, std::string_view text, ui::App& app);
// A restored draft.
void input_set_text(const InputEntity& input, std::string_view text, ui::App& app);
void input_restart_caret(const InputEntity& input, ui::App& app);
// The search input as it opens: its caret restarted and its whole text selected.
void input_focus_search(const InputEntity& input, ui::App& app);
// Disables the input; whether that changed it (only then does it render again).
bool input_disable(const InputEntity& input, ui::App& app);

}  // namespace marvek::desktop::scrolling
