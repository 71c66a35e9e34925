/*
 * Builds the permissions editor's three search pickers and routes what is picked in them back to
 * the editor. One set is made per editor generation and kept in the view record; the accessor, the
 * pick actions and the text subscription carry that generation, so callbacks left from an earlier
 * editor can be told apart. The first two pickers hand their key to the handlers for the access
 * check and the added row, while the last only fills the rule-target input.
 */
#include "acl_handlers/picker.hpp"

#include <string>
#include <utility>

#include "acl_handlers/choices.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "acl_handlers/operations.hpp"

namespace marvek::acl_editor {

namespace {

using desktop::picker::PickerOption;
using desktop::picker::PickerState;

struct PickerSpec {
  const char* input_id;
  const char* label;
  const char* hint;
};
// Order matters: a spec's index is also the index of its picker in the record and of its action in
// prepare_pickers.
constexpr PickerSpec kPickerSpecs[kEditorPickers] = {
    {"acl-check-input", "Check access for", "Everyone, a group or a person"},
    {"acl-add-subject-input", "Add a row", "Add someone: a group or a person"},
    {"acl-rule-group-input", "Group for this rule", "Pick a group"},
};

}  // namespace

desktop::picker::PickerAccessor picker_accessor(EditorView& view, std::uint64_t generation,
                                                std::size_t which) {
  // The record stays at its address for the application's life; its generation says whose it is.
  EditorView* record = &view;
  // Looked up afresh on each call, so a closed editor or a record taken over by another generation
  // yields null. A detached editor still counts as open here.
  return [record, generation, which](state::Desktop& d, ui::App&) -> PickerState* {
    if (record->editor != generation || open_of(d, generation) == nullptr) return nullptr;
    return &record->pickers[which];
  };
}

void prepare_pickers(EditorView& view, std::uint64_t generation, ui::App& app,
                     const ui::WeakEntity<state::Desktop>& weak) {
  EditorView& record = view_for(view, generation);
  // An existing query input means this generation's pickers are built; building again would
  // replace them and lose typed text.
  if (record.pickers[0].query_input) return;
  EditorView* mine = &record;
  const desktop::picker::PickAction actions[kEditorPickers] = {
      [mine, generation](state::Desktop& d, std::string_view key, ui::Window&,
                         ui::Context<state::Desktop>& cx) {
        on_check_subject_chosen(d, *mine, generation, key, cx);
      },
      [mine, generation](state::Desktop& d, std::string_view key, ui::Window&,
                         ui::Context<state::Desktop>& cx) {
        on_subject_added(d, *mine, generation, key, cx);
      },
      [mine, generation](state::Desktop& d, std::string_view value, ui::Window&,
                         ui::Context<state::Desktop>& cx) {
        // The query that found the group is spent once the group is in the target input.
        if (apply_picked_target(d, generation, value)) {
          // Reached only when the pick was accepted, so a refused one leaves the query text in
          // place.
          if (const auto& query = mine->pickers[kEditorPickers - 1].query_input) {
            query.update(cx.app(), [](ui::kit::TextField& f, ui::Context<ui::kit::TextField>& fc) {
              f.set_text("", fc);
            });
          }
        }
        cx.notify();
      },
  };
  for (std::size_t i = 0; i < kEditorPickers; ++i) {
    const PickerSpec& spec = kPickerSpecs[i];
    record.pickers[i] =
        desktop::picker::new_picker(app, spec.input_id, spec.label, spec.hint, weak,
                                    picker_accessor(record, generation, i), actions[i]);
  }
  PickerState& add = record.pickers[kAddPicker];
  // Mirrors the add picker's typed text into the record, except once the editor is detached,
  // closed or replaced.
  add.subscriptions.push_back(app.subscribe<ui::InputChanged>(
      add.query_input, [weak, generation, mine](ui::Entity<ui::kit::TextField> field,
                                                const ui::InputChanged&, ui::App& a) {
        const std::string text = field.read(a).text();
        (void)weak.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>&) {
          state::AclEditor* editor = open_of(d, generation);
          if (editor == nullptr || editor->detached || mine->editor != generation) return;
          mine->add_subject_input = text;
        });
      }));
}

std::vector<PickerOption> group_choice_options(const core::admin::AclDraft& draft) {
  std::vector<PickerOption> options;
  for (const char* token : {"all", "auth", "in", "out"}) {
    options.push_back({token, group_display_name(token), {}, "Built-in group"});
  }
  for (const core::admin::AclGroupRow& group : draft.groups) {
    // The value is the bare name and "@" is only shown: a group "staff" gives value "staff" and
    // label "@staff".
    options.push_back({group.name, "@" + group.name, {}, "Group"});
  }
  return options;
}

// Changes the input text only, not the rule in the draft. Returns false, with nothing written,
// when the editor is not current or a query is pending.
bool apply_picked_target(state::Desktop& desktop, std::uint64_t generation,
                         std::string_view value) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || state::pending_query(*editor)) return false;
  editor->ui.rule_target_input = std::string(value);
  return true;
}

}  // namespace marvek::acl_editor
