#pragma once

// What every text editor over a TextModel does alike: the deleting and caret-moving actions of
// the key context "Input", Escape, and the model's side of the input method's handler. The
// editors differ in how an edit is applied and repainted, so they hand in their own listeners.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/div.hpp"
#include "ui/text/input_handler.hpp"
#include "ui/text/text_input.hpp"
#include "ui/text/text_model.hpp"

namespace marvek::ui::editing {

// `edit(&TextModel::op)` gives the listener that applies one model operation, `move(unit,
// direction, extend)` the one that moves the caret.
template <class Edit, class Move>
Div&& bind_caret_actions(Div&& element, const Edit& edit, const Move& move) {
  using Dir = TextModel::Direction;
  using Unit = TextModel::Unit;
  element.on_action<input::Backspace>(edit(&TextModel::backspace));
  element.on_action<input::Delete>(edit(&TextModel::delete_forward));
  element.on_action<input::DeleteToPreviousWordStart>(
      edit(&TextModel::delete_to_previous_word_start));
  element.on_action<input::DeleteToNextWordEnd>(edit(&TextModel::delete_to_next_word_end));
  element.on_action<input::Undo>(edit(&TextModel::undo));
  element.on_action<input::Redo>(edit(&TextModel::redo));
  element.on_action<input::Left>(move(Unit::Character, Dir::Backward, false));
  element.on_action<input::Right>(move(Unit::Character, Dir::Forward, false));
  element.on_action<input::SelectLeft>(move(Unit::Character, Dir::Backward, true));
  element.on_action<input::SelectRight>(move(Unit::Character, Dir::Forward, true));
  element.on_action<input::WordLeft>(move(Unit::Word, Dir::Backward, false));
  element.on_action<input::WordRight>(move(Unit::Word, Dir::Forward, false));
  element.on_action<input::SelectWordLeft>(move(Unit::Word, Dir::Backward, true));
  element.on_action<input::SelectWordRight>(move(Unit::Word, Dir::Forward, true));
  element.on_action<input::Up>(move(Unit::Line, Dir::Backward, false));
  element.on_action<input::Down>(move(Unit::Line, Dir::Forward, false));
  element.on_action<input::SelectUp>(move(Unit::Line, Dir::Backward, true));
  element.on_action<input::SelectDown>(move(Unit::Line, Dir::Forward, true));
  element.on_action<input::Home>(move(Unit::LineBoundary, Dir::Backward, false));
  element.on_action<input::End>(move(Unit::LineBoundary, Dir::Forward, false));
  element.on_action<input::SelectToHome>(move(Unit::LineBoundary, Dir::Backward, true));
  element.on_action<input::SelectToEnd>(move(Unit::LineBoundary, Dir::Forward, true));
  element.on_action<input::DocumentStart>(move(Unit::Document, Dir::Backward, false));
  element.on_action<input::DocumentEnd>(move(Unit::Document, Dir::Forward, false));
  return std::move(element);
}

// Escape ends the input method's marking; false when there was none (a selection stays), so
// that the action goes on to the parents.
bool escape(TextModel& model);

// The model's side of InputHandler, in UTF-16 code units.
Utf16Selection selected_range(const TextModel& model);
std::optional<Utf16Range> marked_range(const TextModel& model);
// A masked model shows the input method its masks, never the text.
std::string text_for_range(const TextModel& model, Utf16Range range,
                           std::optional<Utf16Range>& adjusted);
void replace_text(TextModel& model, std::optional<Utf16Range> range, std::string_view text);
void replace_and_mark(TextModel& model, std::optional<Utf16Range> range, std::string_view text,
                      std::optional<Utf16Range> selected);

}  // namespace marvek::ui::editing
