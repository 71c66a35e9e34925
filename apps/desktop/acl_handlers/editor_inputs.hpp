#pragma once

// The permissions editor's text fields: the rule target, the group member, the new group's name,
// the channel password, and with them the editor's pickers (acl_handlers/picker). The fields
// live in the editor's view record beside the Desktop (one record in the application, made
// afresh for each editor generation); what is typed is copied into the editor at once, so the
// handlers read the editor, and text the operations set there reaches the field on the next
// drawing.

#include <cstdint>
#include <memory>
#include <optional>

#include "acl_handlers/editor_view.hpp"
#include "acl_handlers/operations.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

// The application's one editor-view record.
std::shared_ptr<EditorView> editor_record(ui::App& app);

// Gives the record of `generation` its fields and their subscriptions, once per generation.
void prepare_fields(EditorView& view, std::uint64_t generation, ui::App& app,
                    const ui::WeakEntity<state::Desktop>& weak);

// Text the operations changed and the enabled states (sync_input_states) into the fields.
void sync_fields(const state::AclEditor& editor, const EditorView& view, ui::App& app);

}  // namespace marvek::acl_editor
