/*
 * Turns input on the editor's lists, cells and buttons into changes of the open editor and, where
 * the view may look different, calls `notify`. Row keys go through the matching click handler, so
 * both act alike. List keys take the present index, ask `list_key_navigation` for the next one,
 * and leave the wish to focus and scroll in `editor->ui`. Where a handler here looks up the editor
 * to edit it, it uses `current`, which gives none for a detached one; the inspector's list keys
 * and `list_press` use `open_of` and check `detached` themselves.
 */
#include "acl_handlers/handlers.hpp"

#include <array>

namespace marvek::acl_editor {

namespace {

// Indexed by the value of `MemberList`, so the order must be members, exclusions, inherited. The
// names serve both as focus requests and as keys of `scroll_requests`.
constexpr std::array<const char*, kMemberLists> kMemberListIds = {"acl-members", "acl-exclusions",
                                                                  "acl-inherited"};
constexpr std::array<const char*, 3> kInspectorMemberIds = {
    "acl-inspect-members", "acl-inspect-exclusions", "acl-inspect-inherited"};

bool activation_key(std::string_view key) { return key == "enter" || key == "space"; }

// The rule at `index` still has the captured row id.
bool rule_still(const state::AclEditor& editor, std::size_t index, std::uint64_t row) {
  const auto& draft = editor.model.draft;
  // Both parts are needed: after rule 1 of three is removed, index 2 is out of range and index 1
  // holds the former rule 2, whose row id differs.
  return draft && index < draft->rules.size() && draft->rules[index].row_id == row;
}

// The member cursor's index while the account it was set on is still there.
std::optional<std::size_t> valid_cursor(const std::optional<MemberCursor>& cursor,
                                        const std::vector<std::uint32_t>& ids) {
  // A cursor {index 1, account 2} over the list {7, 8} is no longer valid, since index 1 now holds
  // 8; without the account check a key would act on the wrong account.
  if (!cursor || cursor->index >= ids.size() || ids[cursor->index] != cursor->account) {
    return std::nullopt;
  }
  return cursor->index;
}

// The captured group is still the selected one, at the same index.
const core::admin::AclGroupRow* still_selected_group(const state::AclEditor& editor,
                                                     std::size_t index, std::uint64_t row) {
  if (!editor.model.draft || editor.selected_group != row) return nullptr;
  const auto& groups = editor.model.draft->groups;
  if (index >= groups.size() || groups[index].row_id != row) return nullptr;
  return &groups[index];
}

void moved_by_keyboard(state::AclEditor& editor, const char* list) {
  editor.ui.focus_request = list;
  // Scroll targets still pending from before the key are dropped, so that they do not pull the
  // list away from the new row.
  editor.ui.pending_scroll_targets.clear();
}

std::optional<std::size_t> inspector_index(const state::AclEditor& editor, EditorList list,
                                           MemberList members) {
  const InspectorSelection& s = editor.ui.inspector;
  switch (list) {
    case EditorList::Rules:
      return s.rule;
    case EditorList::Groups:
      return s.group;
    case EditorList::Members:
      if (const auto& cursor = s.cursors[static_cast<std::size_t>(members)]) return cursor->index;
      return std::nullopt;
  }
  return std::nullopt;
}

// Asks for the text of one slot after another until there is none, so the count follows
// `lookup_slot_text` exactly; the cost grows with the length of the list.
std::size_t inspector_count(const state::AclEditor& editor, EditorList list, MemberList members) {
  std::size_t count = 0;
  while (lookup_slot_text(editor, list, members, count)) ++count;
  return count;
}

const char* inspector_list_id(EditorList list, MemberList members) {
  switch (list) {
    case EditorList::Rules:
      return "acl-inspect-rules";
    case EditorList::Groups:
      return "acl-inspect-groups";
    case EditorList::Members:
      break;
  }
  return kInspectorMemberIds[static_cast<std::size_t>(members)];
}

}  // namespace

std::string_view reload_label(const state::AclEditor& editor) {
  // An unapplied target edit is lost by a reload too.
  return editor.changed || has_unapplied_target_edit(editor) ? "Reload and discard draft"
                                                             : "Reload";
}

void rule_row_click(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                    std::uint64_t row, Cx& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !rule_still(*editor, index, row)) return;
  select_rule(desktop, generation, index);
  // Also after a refusal: `select_rule` can leave the selection alone and set a status, which has
  // to be drawn.
  cx.notify();
}

bool rule_row_key(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                  std::uint64_t row, std::string_view key, Cx& cx) {
  if (!activation_key(key)) return false;
  rule_row_click(desktop, generation, index, row, cx);
  return true;  // stale or not, the row took the key
}

bool rule_list_key(state::Desktop& desktop, std::uint64_t generation, std::string_view key,
                   Cx& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return false;
  const std::size_t count = editor->model.draft ? editor->model.draft->rules.size() : 0;
  // With no rule selected the move starts from index 0, so "down" in a list of three selects index
  // 1. A count of 0 gives no next index, and the key is not handled.
  const auto next = list_key_navigation(key, selected_rule_index(*editor).value_or(0), count);
  if (!next) return false;
  moved_by_keyboard(*editor, "acl-rule-list");
  select_rule(desktop, generation, *next);
  cx.notify();
  // Handled even when `select_rule` refused because of an unapplied target edit.
  return true;
}

void group_row_click(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                     std::uint64_t row, Cx& cx) {
  // Index and row id go on together; `select_group` changes nothing when that id no longer stands
  // at that index.
  select_group(desktop, generation, index, row);
  cx.notify();
}

bool group_row_key(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                   std::uint64_t row, std::string_view key, Cx& cx) {
  if (!activation_key(key)) return false;
  group_row_click(desktop, generation, index, row, cx);
  return true;
}

bool group_list_key(state::Desktop& desktop, std::uint64_t generation, std::string_view key,
                    Cx& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return false;
  const std::size_t count = editor->model.draft ? editor->model.draft->groups.size() : 0;
  const auto next = list_key_navigation(key, selected_group_index(*editor).value_or(0), count);
  if (!next) return false;
  editor->ui.focus_request = "acl-group-list";
  if (editor->model.draft && *next < count) {
    // A lookup for the member input was asked for the group selected until now, so it must not be
    // applied to the next one.
    invalidate_lookup(*editor, kMemberSlot);
    editor->selected_group = editor->model.draft->groups[*next].row_id;
    // The cursors name accounts of the old group, and its lists' scroll positions mean nothing in
    // the new one, so the three lists start at the top.
    editor->ui.member_cursors = {};
    editor->ui.scroll_requests["acl-groups"] = *next;
    for (const char* list : kMemberListIds) editor->ui.scroll_requests[list] = 0;
  }
  editor->ui.pending_scroll_targets.clear();
  cx.notify();
  return true;
}

void member_row_click(state::Desktop& desktop, std::uint64_t generation, std::uint64_t group_row,
                      MemberList kind, std::uint32_t account, Cx& cx) {
  // The account itself is passed, not an index, so a list that has shifted since it was drawn
  // cannot lead to another account.
  edit_member_list(desktop, generation, group_row, kind, account);
  cx.notify();
}

bool member_row_key(state::Desktop& desktop, std::uint64_t generation, std::uint64_t group_row,
                    MemberList kind, std::uint32_t account, std::string_view key, Cx& cx) {
  if (!activation_key(key)) return false;
  member_row_click(desktop, generation, group_row, kind, account, cx);
  return true;
}

bool member_list_key(state::Desktop& desktop, std::uint64_t generation, std::size_t group_index,
                     std::uint64_t group_row, MemberList kind, std::string_view key, Cx& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return false;
  const core::admin::AclGroupRow* group = still_selected_group(*editor, group_index, group_row);
  if (group == nullptr) return false;
  const std::size_t slot = static_cast<std::size_t>(kind);
  const std::vector<std::uint32_t>& ids = member_list(*group, kind);
  std::optional<MemberCursor>& cursor = editor->ui.member_cursors[slot];
  const auto at = valid_cursor(cursor, ids);
  // Moves come first: with no valid cursor they start at index 0, so "pagedown" over seven
  // accounts sets the cursor to index 5.
  if (const auto next = list_key_navigation(key, at.value_or(0), ids.size())) {
    cursor = MemberCursor{*next, ids[*next]};
    editor->ui.scroll_requests[kMemberListIds[slot]] = *next;
    moved_by_keyboard(*editor, kMemberListIds[slot]);
    cx.notify();
    return true;
  }
  // Enter and space need a valid cursor; without one the key is not handled and the list stays as
  // it is.
  if (!activation_key(key) || !at) return false;
  edit_member_list(desktop, generation, group_row, kind, ids[*at]);
  cx.notify();
  return true;
}

void list_press(state::Desktop& desktop, std::uint64_t generation, const ListPress& press, Cx& cx) {
  state::AclEditor* editor = open_of(desktop, generation);
  // Editor and inspector lists never mix: a press captured for one does nothing once the editor
  // has switched to the other.
  if (editor == nullptr || editor->detached != press.inspector) return;
  // A press on a member list counts only for the group it was drawn for; a press without
  // `group_row` skips this check.
  if (press.group_row && editor->selected_group != press.group_row) return;
  editor->ui.pending_scroll_targets.clear();
  (void)cx;
}

void cell_activate(state::Desktop& desktop, std::uint64_t generation, const AccessCell& cell,
                   bool alt, Cx& cx) {
  access_cell_clicked(desktop, generation, cell, alt);
  cx.notify();
}

void reload(state::Desktop& desktop, std::uint64_t generation, Cx& cx) {
  start_load(desktop, generation, LoadMode::Reload, cx);
  cx.notify();
}

void save(state::Desktop& desktop, std::uint64_t generation, Cx& cx) {
  start_load(desktop, generation, LoadMode::SaveCheck, cx);
  cx.notify();
}

void inherit_switch(state::Desktop& desktop, std::uint64_t generation, bool drawn, Cx& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || state::pending_query(*editor)) return;
  if (editor->model.draft && !editor->model.expected) editor->model.draft->inherit_acls = !drawn;
  // Recomputes `changed`, so switching back to the original value makes the draft clean again.
  after_draft_change(desktop, *editor);
  cx.notify();
}

void leave_save(state::Desktop& desktop, std::uint64_t generation, Cx& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  // `waiting_navigation` is kept, in contrast to `leave_keep`, for use once the editor leaves.
  editor->ui.leave_prompt = false;
  editor->leave_after_reload = true;  // the editor leaves once the server confirmed the save
  start_load(desktop, generation, LoadMode::SaveCheck, cx);
  cx.notify();
}

void leave_discard(state::Desktop& desktop, std::uint64_t generation, Cx& cx) {
  confirm_leave(desktop, generation);
  cx.notify();
}

void leave_keep(state::Desktop& desktop, std::uint64_t generation, Cx& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  editor->ui.leave_prompt = false;
  // The destination is forgotten along with the prompt; the draft and its changes stay.
  editor->waiting_navigation.reset();
  cx.notify();
}

void inspector_row_click(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                         MemberList members, std::size_t index, std::uint64_t identity, Cx& cx) {
  select_inspected_item(desktop, generation, list, members, index, identity);
  cx.notify();
}

bool inspector_row_key(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                       MemberList members, std::size_t index, std::uint64_t identity,
                       std::string_view key, Cx& cx) {
  if (!activation_key(key)) return false;
  inspector_row_click(desktop, generation, list, members, index, identity, cx);
  return true;
}

bool inspector_list_key(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                        MemberList members, std::string_view key, Cx& cx) {
  state::AclEditor* editor = open_of(desktop, generation);
  // Works only in a detached editor, the reverse of the editing lists.
  if (editor == nullptr || !editor->detached) return false;
  const auto next = list_key_navigation(key, inspector_index(*editor, list, members).value_or(0),
                                        inspector_count(*editor, list, members));
  if (!next) return false;
  const auto item = lookup_slot_text(*editor, list, members, *next);
  if (!item) return false;
  const char* id = inspector_list_id(list, members);
  select_inspected_item(desktop, generation, list, members, *next, item->identity);
  editor->ui.scroll_requests[id] = *next;
  moved_by_keyboard(*editor, id);
  cx.notify();
  return true;
}

}  // namespace marvek::acl_editor
