#pragma once

// The permissions editor's body: the reload and save buttons, the status row, the inherit
// switch, the channel password and type, the access table (a row per subject with its five
// cells, the permissions without a column, "Add someone"), the advanced rules with their list
// and the selected rule's panel, the groups and the access check's picker. Drawn from the open
// editor on every frame; each control runs a handler of acl_handlers/, which checks the editor's
// generation before it touches the draft. What the view keeps between frames is the EditorView
// record beside the Desktop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acl_handlers/editor_view.hpp"
#include "acl_handlers/operations.hpp"
#include "core/access.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/acl_editor/access_cells.hpp"

namespace marvek::acl_editor {

class AccountNames;

// The row's display name: "Everyone", a group's name as the editor shows it, "name (#id)" or
// "#id".
std::string subject_display_name(const core::access::AclSubject& subject,
                                 const AccountNames& names);
// What a row stands for, as its subject cell's tooltip.
std::string subject_explanation(const core::access::AclSubject& subject);

// The draft's local rules that set anything, as sentences: who, what they may or may not do, and
// where ("But …" when an earlier rule is overridden), for the rules a table cannot show.
std::vector<std::string> rule_sentences(const core::admin::AclDraft& draft,
                                        const AccountNames& names);

// How strongly the highlighted cell is drawn: 0.55 × (1 − t)³, t the time since its first paint
// over 1.6 s, capped at 1; before the first paint (and for a paint later than now) t is 0.
float highlight_opacity(std::optional<ui::Instant> painted, ui::Instant now);

// The cell of a row drawn highlighted ("acl-highlight-{generation}"), and how strongly.
struct CellHighlight {
  std::size_t column = 0;
  float opacity = 0;
};

// "acl-row-{generation}-{row}": the subject cell (with its tooltip), the five cells with the
// evaluated state of the row's representative and, when the row sets anything or was added,
// "Remove". The server names the channels, `names` its accounts.
ui::AnyElement render_access_row(const core::access::AccessEntry& entry, bool added,
                                 std::size_t row, std::uint64_t generation,
                                 const client::client::ServerEntry& server,
                                 const AccountNames& names, const RowEvaluation& evaluation,
                                 std::shared_ptr<EditorView> view, ui::Window& window,
                                 const ui::WeakEntity<state::Desktop>& weak,
                                 std::optional<CellHighlight> highlight = std::nullopt);

// The body of the open permissions editor, or none while no editor is open. Brings the inputs'
// enabled states and the fields up to date first (a new frame is asked for when one changed);
// the unsaved-changes question replaces the body while it is asked. Every account the body names
// goes through one index of the server's registered accounts, made for this drawing.
std::optional<ui::AnyElement> render_editor(const state::Desktop& desktop, ui::Window& window,
                                            ui::App& app,
                                            const ui::WeakEntity<state::Desktop>& weak,
                                            std::shared_ptr<EditorView> view);

}  // namespace marvek::acl_editor
