#pragma once

// The permissions editor's panels below its frame buttons: the channel password and the channel
// type, the panel of the selected rule (a read-only summary for an inherited rule, the editor of
// its target, scope and permissions for a local one), the groups panel with the selected group's
// flags and member lists, and the unsaved-changes question. Each is drawn afresh from the editor
// and its view record; every control calls a handler of acl_handlers/ with the generation it was
// drawn for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "acl_handlers/editor_view.hpp"
#include "acl_handlers/operations.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

class AccountNames;

// The password the draft's last password rule admits with; none without such a rule.
std::optional<std::string> shown_password(const core::admin::AclDraft& draft);
// The help line of a channel type; "Custom" for a draft that matches none.
std::string_view access_mode_help(core::admin::AccessMode mode, bool hidden_channels);
// "Keeps {} permission settings from a newer server unchanged." for the bits outside the
// permission table; empty when there are none.
std::string extra_bits_note(std::uint32_t grant, std::uint32_t deny);

// The scroll handle of the editor's list `list` (rows of `row_height`, `viewport` high), moved
// by the least amount that shows the row an operation or a list key asked for; the request is
// dropped once the frame is drawn.
const ui::ScrollHandle& list_scroll(const EditorView& view, const state::AclEditor& editor,
                                    std::string_view list, float row_height, float viewport,
                                    ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);

// A caption over the field.
ui::AnyElement labelled_input(const ui::ElementId& id, std::string_view caption,
                              const ui::Entity<ui::kit::TextField>& field, ui::Window& window);

// One row per permission (the five server-wide ones only on the root channel): its name with
// the help mark, then "Allow", "Not set", "Deny" (editable) or the setting as a hint line, and
// "Allowed and denied: deny wins" where both masks hold the bit.
ui::AnyElement rule_permission_rows(std::uint64_t generation, std::uint64_t row,
                                    std::uint32_t grant, std::uint32_t deny, bool editable,
                                    bool root, ui::Window& window,
                                    const ui::WeakEntity<state::Desktop>& weak);

ui::AnyElement password_section(const state::AclEditor& editor, const EditorView& view,
                                ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);
// Only for a draft whose rules a table can express.
ui::AnyElement channel_type_section(const state::AclEditor& editor,
                                    const client::client::ServerEntry& server, ui::Window& window,
                                    const ui::WeakEntity<state::Desktop>& weak);

// The panel of the selected rule, `index` in the draft; `names` are the server's accounts.
ui::AnyElement render_selected_rule(const AccountNames& names, const state::AclEditor& editor,
                                    EditorView& view, std::size_t index, ui::Window& window,
                                    const ui::WeakEntity<state::Desktop>& weak);

// Only while a draft is loaded; `names` are the server's accounts. A member list builds only the
// rows near what it shows.
ui::AnyElement render_groups_panel(const AccountNames& names, const state::AclEditor& editor,
                                   const EditorView& view, ui::Window& window,
                                   const ui::WeakEntity<state::Desktop>& weak);

// Whether the unsaved-changes question is asked: by the editor's handlers or the frame's close
// button.
bool leave_question_open(const state::AclEditor& editor, ui::App& app);
// "Save", "Discard" and "Keep editing" in place of the editor's body.
ui::AnyElement render_leave_prompt(const state::AclEditor& editor, ui::Window& window,
                                   const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::acl_editor
