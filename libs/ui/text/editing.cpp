#include "ui/text/editing.hpp"

namespace marvek::ui::editing {

namespace {

std::optional<TextRange> to_bytes(const TextModel& m, std::optional<Utf16Range> r) {
  if (!r) return std::nullopt;
  return m.from_utf16(*r);
}

}  // namespace

bool escape(TextModel& model) {
  // A selection is kept: the Escape goes on to close the search, finder or dialog around the
  // field at once.
  if (!model.marked_range()) return false;
  model.unmark();
  return true;
}

Utf16Selection selected_range(const TextModel& model) {
  return Utf16Selection{model.to_utf16(model.selection()), model.selection_reversed()};
}

std::optional<Utf16Range> marked_range(const TextModel& model) {
  if (!model.marked_range()) return std::nullopt;
  return model.to_utf16(*model.marked_range());
}

std::string text_for_range(const TextModel& model, Utf16Range range,
                           std::optional<Utf16Range>& adjusted) {
  const TextRange r = model.from_utf16(range);
  adjusted = model.to_utf16(r);
  if (model.options().masked)
    return model.display_text().substr(model.to_display(r.start),
                                       model.to_display(r.end) - model.to_display(r.start));
  return model.text().substr(r.start, r.size());
}

void replace_text(TextModel& model, std::optional<Utf16Range> range, std::string_view text) {
  model.commit_text(to_bytes(model, range), text);
}

void replace_and_mark(TextModel& model, std::optional<Utf16Range> range, std::string_view text,
                      std::optional<Utf16Range> selected) {
  std::optional<TextRange> sel;
  // Relative to the new text: map through a model of that text alone, with the model's own
  // options, so that a masked model's preedit is wiped with it.
  if (selected) sel = TextModel{text, model.options()}.from_utf16(*selected);
  model.set_marked_text(to_bytes(model, range), text, sel);
}

}  // namespace marvek::ui::editing
