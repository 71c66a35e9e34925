#pragma once

// The permissions editor's three pickers ("Check access for", "Add a row", "Group for this
// rule"): made once per editor generation in its view record, each reached through an accessor
// that yields it only while that editor is open, and each pick running the editor operation the
// picker belongs to.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "acl_handlers/editor_view.hpp"
#include "acl_handlers/operations.hpp"
#include "core/admin.hpp"
#include "picker/picker.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

// The picker `which` of the record while the record and the open editor are of `generation`.
desktop::picker::PickerAccessor picker_accessor(EditorView& view, std::uint64_t generation,
                                                std::size_t which);

// Gives the record its pickers, once per generation; the add picker's query is copied into
// `EditorView::add_subject_input` as it is typed.
void prepare_pickers(EditorView& view, std::uint64_t generation, ui::App& app,
                     const ui::WeakEntity<state::Desktop>& weak);

// The rule's group choices: the built-in groups "all", "auth", "in" and "out" by their names,
// then the draft's groups as "@{}"; an option's value is the token or the group's name.
std::vector<desktop::picker::PickerOption> group_choice_options(const core::admin::AclDraft& draft);

// A picked group goes into the rule-target input while the editor is current and not busy;
// true when it went.
bool apply_picked_target(state::Desktop& desktop, std::uint64_t generation, std::string_view value);

}  // namespace marvek::acl_editor
