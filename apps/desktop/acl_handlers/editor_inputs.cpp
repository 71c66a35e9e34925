/*
 * Keeps the text fields and the editor's strings in step in both directions. prepare_fields makes
 * the fields once per generation and subscribes to them, so typed text goes straight into the
 * editor; sync_fields carries text and enabled states from the editor and its record back to the
 * fields. Each direction compares before it writes, so a change is not echoed back and forth.
 * Fields must be prepared for the editor's generation first, as sync_fields skips a record of
 * another one.
 */
#include "acl_handlers/editor_inputs.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "acl_handlers/picker.hpp"

namespace marvek::acl_editor {

namespace {

using ui::kit::TextField;

// The table of these is in EditorInput order: one index picks the row here, the string in
// editor_text and the entry in the record's `inputs`.
struct FieldSpec {
  const char* id;
  const char* placeholder;
};
// The channel password stays readable: the editor shows the current one in clear beside it.
constexpr FieldSpec kFieldSpecs[kEditorInputs] = {
    {"acl-target-input", "ACL rule target"},
    {"acl-member-input", "Registered group member"},
    {"acl-group-name-input", "New group name"},
    {"acl-password-input", "New channel password"},
};

// Held by shared_ptr so that callers can keep the same record alive in their handlers.
struct Record {
  std::shared_ptr<EditorView> view = std::make_shared<EditorView>();
};

// The editor's copy of field `index`.
std::string* editor_text(state::AclEditor& editor, std::size_t index) {
  switch (index) {
    case 0:
      return &editor.ui.rule_target_input;
    case 1:
      return &editor.ui.member_input;
    case 2:
      return &editor.ui.group_name_input;
    case 3:
      return &editor.ui.password_input;
    default:
      return nullptr;
  }
}

// The cast only reuses the switch above; the result is const again, so nothing is written through
// it.
const std::string* editor_text(const state::AclEditor& editor, std::size_t index) {
  return editor_text(const_cast<state::AclEditor&>(editor), index);
}

}  // namespace

std::shared_ptr<EditorView> editor_record(ui::App& app) {
  return app.global_or_default<Record>().view;
}

void prepare_fields(EditorView& view, std::uint64_t generation, ui::App& app,
                    const ui::WeakEntity<state::Desktop>& weak) {
  // For a new generation this empties the record in place, dropping the old fields and
  // subscriptions with it. The object keeps its address, which the subscriptions below rely on
  // when they capture `record` by reference.
  EditorView& record = view_for(view, generation);
  prepare_pickers(record, generation, app, weak);
  // The fields are made together, so the first one stands for all four.
  if (record.fields[0]) return;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const FieldSpec& spec = kFieldSpecs[i];
    record.fields[i] = app.new_entity<TextField>([&](ui::Context<TextField>& fcx) {
      ui::kit::TextFieldOptions options;
      options.id = spec.id;
      options.placeholder = spec.placeholder;
      options.label = spec.placeholder;
      return TextField(fcx, std::move(options));
    });
    record.subscriptions.push_back(app.subscribe<ui::InputChanged>(
        record.fields[i], [weak, generation, i, &record](ui::Entity<TextField> field,
                                                         const ui::InputChanged&, ui::App& a) {
          const std::string text = field.read(a).text();
          (void)weak.update(a, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
            state::AclEditor* editor = open_of(d, generation);
            // The record belongs to this generation while its subscriptions live.
            if (editor == nullptr || editor->detached || record.editor != generation) return;
            // Not null, since `i` comes from the loop over the four fields.
            std::string& kept = *editor_text(*editor, i);
            if (kept == text) return;  // the field caught up with the editor
            kept = text;
            // Typing in an account input makes its lookup or resolution stale.
            if (i == static_cast<std::size_t>(EditorInput::RuleTarget)) {
              invalidate_lookup(*editor, kRuleTargetSlot);
            } else if (i == static_cast<std::size_t>(EditorInput::GroupMember)) {
              invalidate_lookup(*editor, kMemberSlot);
            }
            cx.notify();
          });
        }));
  }
}

void sync_fields(const state::AclEditor& editor, const EditorView& view, ui::App& app) {
  if (view.editor != editor.generation) return;
  const auto sync = [&](const ui::Entity<TextField>& entity, const std::string* wanted,
                        bool enabled) {
    // A field that has not been made yet is skipped.
    if (!entity) return;
    const TextField& field = entity.read(app);
    const bool text_differs = wanted != nullptr && field.text() != *wanted;
    // Leaves the entity untouched when text and enabled state already match.
    if (!text_differs && field.enabled() == enabled) return;
    entity.update(app, [&](TextField& f, ui::Context<TextField>& fcx) {
      if (text_differs) f.set_text(*wanted, fcx);
      if (f.enabled() != enabled) f.set_enabled(enabled, fcx);
    });
  };
  for (std::size_t i = 0; i < view.fields.size(); ++i) {
    sync(view.fields[i], editor_text(editor, i), !view.inputs[i].disabled);
  }
  const bool pickers_enabled = !editor.detached && editor.model.draft;
  for (std::size_t i = 0; i < kEditorPickers; ++i) {
    // Only the add picker has its query kept in the record; for the others null means that the
    // enabled state is synced and the text left as it is.
    sync(view.pickers[i].query_input, i == kAddPicker ? &view.add_subject_input : nullptr,
         pickers_enabled);
  }
}

}  // namespace marvek::acl_editor
