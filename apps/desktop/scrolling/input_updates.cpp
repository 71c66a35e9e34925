/*
 * Edits a text input through its entity, so that the field's setters run inside `update` with the
 * context they take. An empty entity makes these calls do nothing, so a caller need not check it
 * first.
 */
#include "scrolling/input_updates.hpp"

namespace marvek::desktop::scrolling {

using ui::kit::TextField;

void input_set_text_restart_caret(const InputEntity& input, std::string_view text, ui::App& app) {
  if (!input) return;
  input.update(app, [&](TextField& field, ui::Context<TextField>& cx) {
    field.set_text(text, cx);
    field.restart_caret(cx);
  });
}

void input_set_text(const InputEntity& input, std::string_view text, ui::App& app) {
  if (!input) return;
  input.update(app,
               [&](TextField& field, ui::Context<TextField>& cx) { field.set_text(text, cx); });
}

void input_restart_caret(const InputEntity& input, ui::App& app) {
  if (!input) return;
  input.update(app, [](TextField& field, ui::Context<TextField>& cx) { field.restart_caret(cx); });
}

void input_focus_search(const InputEntity& input, ui::App& app) {
  if (!input) return;
  input.update(app, [](TextField& field, ui::Context<TextField>& cx) {
    field.restart_caret(cx);
    field.select_all(cx);
    // The only helper here that notifies by itself, after both the caret and the selection are in
    // their new state.
    cx.notify();
  });
}

bool input_disable(const InputEntity& input, ui::App& app) {
  if (!input) return false;
  return input.update(app, [](TextField& field, ui::Context<TextField>& cx) {
    // Tested before the setter, so a second call returns false and leaves the field alone.
    if (!field.enabled()) return false;
    field.set_enabled(false, cx);
    return true;
  });
}

}  // namespace marvek::desktop::scrolling
