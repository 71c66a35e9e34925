#pragma once

// The permissions editor's handlers: what a click, a key or a press on its rule, group and
// member lists, its access-table cells, its frame buttons, its leave prompt and the inspector of
// a detached editor does. Each handler captured plain values when its element was drawn (the
// editor generation, a row id, an index) and checks them against the editor now open before it
// calls one operation (acl_handlers/operations.hpp); a stale handler does nothing. The views
// wrap the buttons' actions with the shared three-way button (view/notices/buttons.hpp). Key
// handlers answer whether the key event is to stop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "acl_handlers/operations.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

using Cx = ui::Context<state::Desktop>;

// The label of the reload button: it names the loss of a dirty draft.
std::string_view reload_label(const state::AclEditor& editor);

// Rule rows and the rule list ("acl-rule-{}-{}", "acl-rule-focus-{}").
void rule_row_click(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                    std::uint64_t row, Cx& cx);
bool rule_row_key(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                  std::uint64_t row, std::string_view key, Cx& cx);
bool rule_list_key(state::Desktop& desktop, std::uint64_t generation, std::string_view key, Cx& cx);

// Group rows and the group list ("acl-group-{}-{}", "acl-group-focus-{}"). A click keeps the
// member lists' cursors; the keyboard clears them.
void group_row_click(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                     std::uint64_t row, Cx& cx);
bool group_row_key(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                   std::uint64_t row, std::string_view key, Cx& cx);
bool group_list_key(state::Desktop& desktop, std::uint64_t generation, std::string_view key,
                    Cx& cx);

// Member rows' buttons and the three member lists of the selected group (captured by index and
// row id).
void member_row_click(state::Desktop& desktop, std::uint64_t generation, std::uint64_t group_row,
                      MemberList kind, std::uint32_t account, Cx& cx);
bool member_row_key(state::Desktop& desktop, std::uint64_t generation, std::uint64_t group_row,
                    MemberList kind, std::uint32_t account, std::string_view key, Cx& cx);
bool member_list_key(state::Desktop& desktop, std::uint64_t generation, std::size_t group_index,
                     std::uint64_t group_row, MemberList kind, std::string_view key, Cx& cx);

// The left-button press of every list: drops the pending scroll targets, never the draft.
struct ListPress {
  bool inspector = false;
  // For a member list: the group it was drawn for.
  std::optional<std::uint64_t> group_row;
};
void list_press(state::Desktop& desktop, std::uint64_t generation, const ListPress& press, Cx& cx);

// An access-table cell: click, "enter"/"space" and the wrapper's activation, with the Alt key
// as the window holds it.
void cell_activate(state::Desktop& desktop, std::uint64_t generation, const AccessCell& cell,
                   bool alt, Cx& cx);

// The frame's buttons.
void reload(state::Desktop& desktop, std::uint64_t generation, Cx& cx);
void save(state::Desktop& desktop, std::uint64_t generation, Cx& cx);
// `drawn` is the inherit flag the switch showed: it sets the opposite, so a stale switch sets
// the value it offered, not a toggle of the present one.
void inherit_switch(state::Desktop& desktop, std::uint64_t generation, bool drawn, Cx& cx);

// The leave prompt's buttons.
void leave_save(state::Desktop& desktop, std::uint64_t generation, Cx& cx);
void leave_discard(state::Desktop& desktop, std::uint64_t generation, Cx& cx);
void leave_keep(state::Desktop& desktop, std::uint64_t generation, Cx& cx);

// The inspector of a detached editor.
void inspector_row_click(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                         MemberList members, std::size_t index, std::uint64_t identity, Cx& cx);
bool inspector_row_key(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                       MemberList members, std::size_t index, std::uint64_t identity,
                       std::string_view key, Cx& cx);
bool inspector_list_key(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                        MemberList members, std::string_view key, Cx& cx);

}  // namespace marvek::acl_editor
