/*
 * Carries out the actions of the channel permission editor on its draft ACL. A typical edit takes
 * the generation of the editor it was meant for, finds that editor, stops if it is gone or has a
 * query pending, changes the draft, and ends in after_draft_change so that the changed flag and
 * the installed hooks follow. Selections are kept as row ids and turned into indexes when needed.
 * Typed accounts take two steps: resolve_account_input asks, apply_lookup_answer keeps the result
 * for that slot and row, and a separate apply action writes it into the draft.
 */
#include "acl_handlers/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <utility>
#include <variant>

#include "acl/editor_cell.hpp"
#include "acl/lookups.hpp"
#include "acl/send.hpp"
#include "acl/tasks.hpp"
#include "acl_handlers/editor_view.hpp"
#include "base/unicode.hpp"

namespace marvek::acl_editor {

namespace {

using core::admin::AclDraft;
using core::admin::AclGroupRow;
using core::admin::AclRuleRow;
namespace command = session::connection::command;

// The text is copied, so a caller may pass a view of a short-lived error message. An editor has
// one status, so when an action sets it twice the later call is the one that stays.
void set_status(state::AclEditor& editor, std::string_view text, bool error) {
  editor.model.status = std::string(text);
  editor.model.status_is_error = error;
}

// Null while the editor has no draft. The pointer leads into the optional itself and must not be
// kept past a point where the draft is replaced.
AclDraft* draft_of(state::AclEditor& editor) {
  return editor.model.draft ? &*editor.model.draft : nullptr;
}

// Operations that edit the draft check this first, so that it stays as it was while a query is
// out. Selecting a rule or group does not need it.
bool idle(const state::AclEditor& editor) { return !state::pending_query(editor).has_value(); }

// The editable rule with that row id, when it is the selected one.
AclRuleRow* selected_local_rule(state::AclEditor& editor, std::uint64_t row) {
  AclDraft* draft = draft_of(editor);
  // An empty selection compares unequal to any row id, so this one test covers both no selection
  // and an action that names a row which is no longer selected.
  if (draft == nullptr || editor.selected_rule != row) return nullptr;
  for (AclRuleRow& rule : draft->rules) {
    // The result points into draft->rules. Use it before anything adds, removes or moves rules,
    // and find the rule again by its row id afterwards.
    if (rule.row_id == row) return rule.inherited ? nullptr : &rule;
  }
  return nullptr;
}

// Unlike selected_local_rule this also returns inherited groups, so flags and member lists of
// those can be edited too.
AclGroupRow* selected_group_row(state::AclEditor& editor, std::uint64_t row) {
  AclDraft* draft = draft_of(editor);
  if (draft == nullptr || editor.selected_group != row) return nullptr;
  for (AclGroupRow& group : draft->groups) {
    if (group.row_id == row) return &group;
  }
  return nullptr;
}

// A rule's account wins over its group. Asking for the form the rule does not use gives an empty
// text: a rule for account 12 yields "#12" in registered-user mode and nothing in group mode.
std::string target_text(const core::admin::AclRule& rule, TargetMode mode) {
  if (mode == TargetMode::RegisteredUser) {
    return rule.user_id ? fmt::format("#{}", *rule.user_id) : std::string();
  }
  return rule.group && !rule.user_id ? *rule.group : std::string();
}

// Follows the same precedence as target_text, so loading a rule in this mode shows the target it
// has.
TargetMode mode_of(const core::admin::AclRule& rule) {
  return rule.user_id ? TargetMode::RegisteredUser : TargetMode::GroupExpression;
}

// Mode and text are set together because has_unapplied_target_edit reads the text according to the
// mode. Whatever was typed before is overwritten; the draft is not touched.
void load_target(state::AclEditor& editor, const core::admin::AclRule& rule, TargetMode mode) {
  editor.ui.target_mode = mode;
  editor.ui.rule_target_input = target_text(rule, mode);
}

// The unapplied-edit check of selecting, adding and saving.
bool refuse_unapplied_target(state::AclEditor& editor) {
  if (!has_unapplied_target_edit(editor)) return false;
  set_status(editor, kUnappliedTarget, true);
  return true;
}

// "#" then an optional "+" and decimal digits that fit in 32 bits.
std::optional<std::uint32_t> literal_account(std::string_view text) {
  // Two characters are the least that can hold an id, and the check also makes the front() after
  // the removed "#" valid.
  if (text.size() < 2 || text.front() != '#') return std::nullopt;
  text.remove_prefix(1);
  // from_chars takes no leading plus, so it is dropped here. "#+12" gives 12, while "#+" leaves
  // nothing and is refused by the next test.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so what remains to fail is the range: "#4294967295" is
  // accepted, "#4294967296" is not.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The rule or group whose account the slot's input names: the selected rule in registered-user
// mode, the selected group; none when the slot has no such selection.
std::optional<std::uint64_t> slot_row(const state::AclEditor& editor, std::uint8_t slot) {
  if (slot == kRuleTargetSlot) {
    if (editor.ui.target_mode != TargetMode::RegisteredUser) return std::nullopt;
    const auto index = selected_rule_index(editor);
    if (!index) return std::nullopt;
    // An index from selected_rule_index implies that a draft exists, so it can be read without
    // another test. The same holds for the group below.
    return editor.model.draft->rules[*index].row_id;
  }
  if (slot == kMemberSlot) {
    const auto index = selected_group_index(editor);
    if (!index) return std::nullopt;
    return editor.model.draft->groups[*index].row_id;
  }
  return std::nullopt;
}

std::string_view slot_input(const state::AclEditor& editor, std::uint8_t slot) {
  if (slot == kRuleTargetSlot) return editor.ui.rule_target_input;
  if (slot == kMemberSlot) return editor.ui.member_input;
  return {};
}

// Returns the list itself, not a copy, so edit_member_list can erase from it. The inherited list
// is reached through the common return at the end.
std::vector<std::uint32_t>& member_list_of(AclGroupRow& group, MemberList kind) {
  switch (kind) {
    case MemberList::Members:
      return group.add;
    case MemberList::Exclusions:
      return group.remove;
    case MemberList::Inherited:
      break;
  }
  return group.inherited_members;
}

// A group never holds more than 8192 entries in all, the most a loaded ACL may hold.
bool over_member_limit(const AclGroupRow& group) {
  return group.add.size() + group.remove.size() + group.inherited_members.size() > kMaxGroupMembers;
}

// Sends the three member lists back to their first row, since a position in the lists of the group
// shown before means nothing in the new one.
void reset_member_scrolls(state::AclEditor& editor) {
  for (const char* list : {"acl-members", "acl-exclusions", "acl-inherited"}) {
    editor.ui.scroll_requests[list] = 0;
  }
}

}  // namespace

state::AclEditor* current(state::Desktop& desktop, std::uint64_t generation) {
  return editor_for(desktop, generation);
}

// Asks just that the open dialog is a permission editor of this generation. Actions that must also
// work on a detached editor, such as confirm_leave and select_inspected_item, use this instead of
// current.
state::AclEditor* open_of(state::Desktop& desktop, std::uint64_t generation) {
  if (!desktop.dialog) return nullptr;
  auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&desktop.dialog->kind);
  if (permissions == nullptr || !permissions->editor) return nullptr;
  return permissions->editor->generation == generation ? permissions->editor.get() : nullptr;
}

// Gives the new index for a key, or none for an empty list or a key that does not navigate, so the
// caller can tell an unhandled key from one that stays at an end.
std::optional<std::size_t> list_key_navigation(std::string_view key, std::size_t index,
                                               std::size_t count) {
  if (count == 0) return std::nullopt;
  const std::size_t last = count - 1;
  // The list may have shrunk since the index was taken. With 8 rows an index of 20 counts as 7
  // before the key is applied.
  index = std::min(index, last);
  if (key == "up") return index == 0 ? 0 : index - 1;
  if (key == "down") return std::min(index + 1, last);
  if (key == "home") return 0;
  if (key == "end") return last;
  // The comparison comes before the subtraction because the index is unsigned: from row 3 a page
  // up gives 0 instead of wrapping around, and from row 6 it gives 1.
  if (key == "pageup") return index < 5 ? 0 : index - 5;
  if (key == "pagedown") return std::min(index + 5, last);
  return std::nullopt;
}

// The four fixed names are compared whole, so a group called "insiders" is not taken for "in" and
// becomes "@insiders".
std::string group_display_name(std::string_view token) {
  if (token == "all") return "Everyone";
  if (token == "auth") return "Registered users";
  if (token == "in") return "People in this channel";
  if (token == "out") return "People outside this channel";
  if (token.starts_with('#')) return fmt::format("Password holders ({})", token);
  return fmt::format("@{}", token);
}

// Finds the selection by row id, so it still fits after rules were moved or removed. A result
// implies that both the draft and selected_rule are set; callers dereference them on that ground.
std::optional<std::size_t> selected_rule_index(const state::AclEditor& editor) {
  if (!editor.model.draft || !editor.selected_rule) return std::nullopt;
  const auto& rules = editor.model.draft->rules;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].row_id == *editor.selected_rule) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> selected_group_index(const state::AclEditor& editor) {
  if (!editor.model.draft || !editor.selected_group) return std::nullopt;
  const auto& groups = editor.model.draft->groups;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].row_id == *editor.selected_group) return i;
  }
  return std::nullopt;
}

// The cast lets const and non-const callers share one switch. It holds because member_list_of
// writes nothing and the result is const again.
const std::vector<std::uint32_t>& member_list(const AclGroupRow& group, MemberList kind) {
  return member_list_of(const_cast<AclGroupRow&>(group), kind);
}

// Ends the editing operations, including some paths that refused or changed nothing. Both hooks
// are optional. add_rule and add_group_from_input go on using the editor after this call, and
// add_rule its draft pointer too, so a hook must neither close the dialog nor replace the draft.
void after_draft_change(state::Desktop& desktop, state::AclEditor& editor) {
  editor.changed = editor.model.draft && core::admin::is_modified(*editor.model.draft);
  if (desktop.calls.recompute_effect_summary) desktop.calls.recompute_effect_summary(editor);
  if (desktop.calls.advance_subchannel_check) {
    desktop.calls.advance_subchannel_check(desktop, editor.generation);
  }
}

// Drops what is known about the account typed in one slot, called when the row or text it belonged
// to is left. A lookup running for the other slot goes on.
void invalidate_lookup(state::AclEditor& editor, std::uint8_t slot) {
  const bool running = editor.pending_lookup && editor.ui.lookup_slot == slot;
  // With nothing to drop, the status keeps its text; otherwise each change of selection would
  // replace an unrelated message.
  if (!running && !editor.ui.resolutions[slot]) return;
  if (running) end_pending_lookup(editor);
  editor.ui.resolutions[slot].reset();
  set_status(editor, kLookupInvalidated, false);
}

// Selecting is allowed while a query is pending, since it changes the input and the selection but
// not the draft. It is refused while the present rule has an unapplied target, because load_target
// would overwrite the typed text.
void select_rule(state::Desktop& desktop, std::uint64_t generation, std::size_t index) {
  state::AclEditor* editor = current(desktop, generation);
  // Choosing the selected rule again keeps whatever its input holds.
  if (editor == nullptr || selected_rule_index(*editor) == index ||
      refuse_unapplied_target(*editor)) {
    return;
  }
  AclDraft* draft = draft_of(*editor);
  if (draft == nullptr || index >= draft->rules.size()) return;
  editor->selected_rule = draft->rules[index].row_id;
  invalidate_lookup(*editor, kRuleTargetSlot);
  load_target(*editor, draft->rules[index], mode_of(draft->rules[index]));
  editor->ui.scroll_requests["acl-rules"] = index;
}

// The unapplied target is tested before idle, so that refusal is reported even while a query runs,
// whereas a pending query stops the action silently.
void add_rule(state::Desktop& desktop, std::uint64_t generation) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || refuse_unapplied_target(*editor) || !idle(*editor)) return;
  AclDraft* draft = draft_of(*editor);
  if (draft == nullptr) return;
  auto added = core::admin::add_rule(*draft);
  if (!added) {
    set_status(*editor, added.error().message(), true);
    return;
  }
  after_draft_change(desktop, *editor);
  editor->selected_rule = *added;
  // The index is looked up from the new row id, so nothing here depends on where
  // core::admin::add_rule places the rule.
  if (const auto index = selected_rule_index(*editor)) {
    load_target(*editor, draft->rules[*index], TargetMode::GroupExpression);
    editor->ui.pending_scroll_targets["acl-rules"] = *index;
  }
}

// Acts just when the named row is still the selected, local rule. A non-null result of
// selected_local_rule also guarantees the draft that the next line dereferences.
void remove_selected_rule(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor) || selected_local_rule(*editor, row) == nullptr) return;
  if (!core::admin::remove_rule(*editor->model.draft, row)) return;
  // Without a selected rule has_unapplied_target_edit is false, so the text left in the input does
  // not block selecting or adding another rule.
  editor->selected_rule.reset();  // the input keeps its text
  after_draft_change(desktop, *editor);
}

void move_selected_rule(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                        bool up) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor) || selected_local_rule(*editor, row) == nullptr) return;
  if (!core::admin::move_rule(*editor->model.draft, row, !up)) return;
  // The selection is a row id and stays with the rule as it moves; its index has to be read after
  // the move to scroll to the new place.
  if (const auto index = selected_rule_index(*editor)) {
    editor->ui.scroll_requests["acl-rules"] = *index;
  }
  after_draft_change(desktop, *editor);
}

void toggle_rule_scope(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                       RuleScope scope) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  AclRuleRow* rule = selected_local_rule(*editor, row);
  if (rule == nullptr) return;
  bool& flag = scope == RuleScope::ThisChannel ? rule->apply_here : rule->apply_subs;
  bool& other = scope == RuleScope::ThisChannel ? rule->apply_subs : rule->apply_here;
  // With the rule applying here and not in subchannels, switching off "here" leaves here false and
  // turns subchannels on. With both on, switching one off leaves the other as it was.
  flag = !flag;
  if (!flag) other = true;  // a local rule never applies nowhere
  after_draft_change(desktop, *editor);
}

void set_rule_permission(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                         std::uint32_t bit, std::uint8_t value) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  AclRuleRow* rule = selected_local_rule(*editor, row);
  if (rule == nullptr) return;
  // Clearing the bit on both sides first keeps it from being granted and denied at once. Value 1
  // then grants, 0 denies, and another value leaves it unset: grant 6 with bit 2 and value 0
  // becomes grant 4 with bit 2 in deny.
  rule->grant &= ~bit;
  rule->deny &= ~bit;
  if (value == 1) rule->grant |= bit;
  if (value == 0) rule->deny |= bit;
  after_draft_change(desktop, *editor);
}

// Changes how the input is read, not the rule, so after_draft_change is not called. A rule whose
// target is of the other form now counts as having an unapplied edit until the target is applied
// or loaded again.
void set_rule_target_mode(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                          TargetMode mode) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  if (AclRuleRow* rule = selected_local_rule(*editor, row)) load_target(*editor, *rule, mode);
}

// Throws away the typed target and shows the rule's own again. The draft stays the same, so a
// pending query is no obstacle.
void load_rule_target_into_input(state::Desktop& desktop, std::uint64_t generation,
                                 std::uint64_t row) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  AclRuleRow* rule = selected_local_rule(*editor, row);
  if (rule == nullptr) return;
  load_target(*editor, *rule, mode_of(*rule));
  invalidate_lookup(*editor, kRuleTargetSlot);
  // Comes after invalidate_lookup, whose own message would otherwise be the one left standing.
  set_status(*editor, kTargetDiscarded, false);
}

// Writes the typed target into the selected rule. The account is resolved through slot_row, which
// looks at the editor's own target mode, so registered-user mode here succeeds just when the
// editor is in that mode as well.
void apply_rule_target_from_input(state::Desktop& desktop, std::uint64_t generation,
                                  std::uint64_t row, TargetMode mode) {
  // The checks of the input report even while a query is pending; only the edit waits.
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  const std::string text = editor->ui.rule_target_input;
  const auto index = selected_rule_index(*editor);
  if (!index || *editor->selected_rule != row) return;
  std::optional<std::uint32_t> account;
  if (mode == TargetMode::RegisteredUser) {
    account = resolved_account_for_input(*editor, kRuleTargetSlot);
    if (!account) {
      set_status(*editor, kResolveAccountFirst, true);
      return;
    }
  } else if (text.empty() || text.size() > core::admin::kMaxNameBytes) {
    set_status(*editor, kGroupExpressionSize, true);
    return;
  }
  if (!idle(*editor)) return;
  AclRuleRow* rule = selected_local_rule(*editor, row);
  if (rule == nullptr) return;
  if (!editor->model.expected) {
    if (account) {
      // A rule names an account or a group expression, not both. Setting one clears the other,
      // which is also what makes has_unapplied_target_edit turn false after the apply.
      rule->user_id = *account;
      rule->group.reset();
    } else {
      rule->group = text;  // as typed: an expression may carry blanks
      rule->user_id.reset();
    }
  }
  after_draft_change(desktop, *editor);
}

// Gives the account an apply action may use: a literal "#12" directly, any other text through the
// resolution kept for this slot. None means that the text must be resolved first.
std::optional<std::uint32_t> resolved_account_for_input(const state::AclEditor& editor,
                                                        std::uint8_t slot) {
  const std::optional<std::uint64_t> row = slot_row(editor, slot);
  if (!row) return std::nullopt;
  const std::string_view text = unicode::trim_white_space(slot_input(editor, slot));
  if (const auto literal = literal_account(text)) return literal;
  const auto& kept = editor.ui.resolutions[slot];
  // A resolution counts for the row and the trimmed text it was asked for. Comparing the row keeps
  // an account resolved for one rule or group from being applied to another whose input happens to
  // read the same.
  if (!kept || lookup_rows(editor.generation).resolved[slot] != *row || kept->text != text) {
    return std::nullopt;
  }
  return kept->account;
}

// Compares the input with the selected rule's target. It is false for an inherited rule, which
// cannot be edited, so such a rule never blocks moving on.
bool has_unapplied_target_edit(const state::AclEditor& editor) {
  const std::optional<std::size_t> index = selected_rule_index(editor);
  if (!index) return false;
  const AclRuleRow& rule = editor.model.draft->rules[*index];
  if (rule.inherited) return false;
  if (editor.ui.target_mode == TargetMode::RegisteredUser) {
    // Accounts are compared, not texts: for a rule with account 12, "#12" and "#+12" are both
    // unchanged, while a name not yet resolved gives none and counts as an edit.
    return resolved_account_for_input(editor, kRuleTargetSlot) != rule.user_id ||
           rule.group.has_value();
  }
  // Group expressions are compared exactly, since blanks belong to them: an added trailing blank
  // is an edit.
  return rule.user_id.has_value() || editor.ui.rule_target_input != rule.group.value_or("");
}

// Starts the lookup of the account typed in a slot. The answer arrives later in
// apply_lookup_answer, which checks it against the slot, row and text recorded here.
void resolve_account_input(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                           std::uint8_t slot, ui::Context<state::Desktop>& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor) || slot_row(*editor, slot) != row) return;
  const std::string text(unicode::trim_white_space(slot_input(*editor, slot)));
  if (text.empty() || text.size() > kMaxAccountInput) {
    set_status(*editor, kAccountInput, true);
    return;
  }
  // The apply actions read a literal id from the text itself: nothing to ask or keep.
  if (literal_account(text)) {
    set_status(*editor, kLiteralAccount, false);
    return;
  }
  const std::uint64_t lookup = state::next_query_number();
  // The old resolution goes before the question is sent, so the apply actions cannot use it while
  // the new answer is awaited.
  editor->ui.resolutions[slot].reset();
  editor->ui.lookup_slot = slot;
  // Remembers the row asked for, so an answer that arrives after another rule or group was
  // selected is recognised and dropped.
  lookup_rows(generation).asked = row;
  set_status(*editor, kResolving, false);
  const std::uint32_t channel =
      std::get<state::dialog::ChannelPermissions>(desktop.dialog->kind).channel;
  // The newest lookup is the pending one from here on, replacing an older one, also while it
  // waits for the connection to take it; its time-out counts from now.
  arm_lookup_timeout(desktop, lookup, text, cx);
  request_lookup(desktop, generation, command::LookupAccount{text, lookup, channel});
}

// Takes in the answer held in a server row. It acts on the editor just when the query number is
// the one it waits for; an older or foreign answer leaves input and resolutions alone.
void apply_lookup_answer(state::Desktop& desktop, std::uint64_t generation, std::size_t server_row,
                         ui::Context<state::Desktop>& cx) {
  if (current(desktop, generation) == nullptr || server_row >= desktop.client.servers.size()) {
    return;
  }
  const auto& answer = desktop.client.servers[server_row].acl_check;
  // An answer to the lookup the connection ran for this editor ends it there, also when the
  // editor no longer waits for it: one kept waiting goes out now.
  if (answer) lookup_answered(desktop, generation, answer->query);
  // The editor is looked up again because lookup_answered was given the whole desktop. The answer
  // is still read by reference afterwards, so that call must leave the server row in place.
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !editor->pending_lookup) return;
  if (!answer || answer->query != *editor->pending_lookup) return;
  // The lookup is over whatever its answer says.
  const std::string asked = std::exchange(editor->pending_lookup_text, {});
  editor->pending_lookup.reset();
  editor->lookup_timeout = {};
  const std::optional<std::uint8_t> slot = std::exchange(editor->ui.lookup_slot, std::nullopt);
  LookupRows& rows = lookup_rows(generation);
  // The user may have changed the selection, the mode or the text while the lookup ran. Both sides
  // of the text comparison are trimmed, so added outer blanks do not spoil the answer.
  if (!slot || slot_row(*editor, *slot) != rows.asked ||
      unicode::trim_white_space(slot_input(*editor, *slot)) != asked) {
    set_status(*editor, kLookupNoLongerFits, false);
    cx.notify();
    return;
  }
  if (const auto* failure = std::get_if<std::string>(&answer->result)) {
    set_status(*editor, *failure, true);
  } else {
    const auto& match = std::get<session::connection::event::AccountMatch>(answer->result);
    // Text and row are stored together with the account because resolved_account_for_input
    // requires both to match. The draft stays as it is until an apply action runs.
    editor->ui.resolutions[*slot] = Resolution{asked, match.account};
    rows.resolved[*slot] = rows.asked;
    set_status(*editor,
               fmt::format("Resolved {} (#{}). Apply explicitly to the selected rule or group.",
                           match.name, match.account),
               false);
  }
  cx.notify();
}

// The rows live in static storage beside the editor state and are reached by generation through
// editor_cell. Fields: asked is the row of the latest lookup, resolved the row each slot's kept
// resolution belongs to.
LookupRows& lookup_rows(std::uint64_t generation) {
  static LookupRows rows;
  return acl_editor::editor_cell(rows, generation);
}

// Puts apply_lookup_answer into the desktop's call table, so that answers reach it without the
// caller knowing this namespace.
void install_account_lookups(state::DesktopCalls& calls) {
  calls.apply_account_lookups = apply_lookup_answer;
}

void select_group(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                  std::uint64_t row) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  AclDraft* draft = draft_of(*editor);
  // Index and row id must name the same group. A click made on a list that has since changed is
  // ignored instead of selecting whichever group now has that index.
  if (draft == nullptr || index >= draft->groups.size() || draft->groups[index].row_id != row) {
    return;
  }
  invalidate_lookup(*editor, kMemberSlot);
  editor->selected_group = row;
  reset_member_scrolls(*editor);
}

// The name is trimmed before core::admin::add_group judges it; a refusal shows that function's
// message and leaves the selection alone.
void add_group_from_input(state::Desktop& desktop, std::uint64_t generation) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  AclDraft* draft = draft_of(*editor);
  if (draft == nullptr) return;
  auto added =
      core::admin::add_group(*draft, unicode::trim_white_space(editor->ui.group_name_input));
  if (!added) {
    set_status(*editor, added.error().message(), true);
    return;
  }
  after_draft_change(desktop, *editor);
  // A member lookup or resolution belonged to the group selected so far, so it is dropped as the
  // selection passes to the new one.
  invalidate_lookup(*editor, kMemberSlot);
  editor->selected_group = *added;
  editor->ui.member_cursors = {};
  if (const auto index = selected_group_index(*editor)) {
    editor->ui.pending_scroll_targets["acl-groups"] = *index;
  }
}

void toggle_group_flag(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                       GroupFlag flag) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  AclGroupRow* group = selected_group_row(*editor, row);
  if (group == nullptr) return;
  bool& value = flag == GroupFlag::InheritMembers ? group->inherit : group->inheritable;
  value = !value;
  after_draft_change(desktop, *editor);
}

// Adds the typed account to the members or, with exclude, to the exclusions. The account is
// checked before idle, so a missing resolution is reported even while a query is pending.
void add_group_member_from_input(state::Desktop& desktop, std::uint64_t generation,
                                 std::uint64_t row, bool exclude) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || editor->selected_group != row) return;
  const auto account = resolved_account_for_input(*editor, kMemberSlot);
  if (!account) {
    set_status(*editor, kResolveMemberFirst, true);
    return;
  }
  if (!idle(*editor)) return;
  AclGroupRow* group = selected_group_row(*editor, row);
  if (group == nullptr) return;
  if (!editor->model.expected) {
    std::vector<std::uint32_t>& list = exclude ? group->remove : group->add;
    if (over_member_limit(*group)) {
      set_status(*editor, kMembershipLimit, true);
    } else if (exclude && !group->inherit) {
      // An exclusion takes members out of what the group inherits, so it is refused while the
      // group inherits none. The draft stays unchanged.
      set_status(*editor, kEnableInheritance, true);
    } else if (std::find(list.begin(), list.end(), *account) == list.end()) {
      // Reached for an account not yet in the chosen list; adding a duplicate changes nothing and
      // sets no status.
      list.push_back(*account);
    }
  }
  after_draft_change(desktop, *editor);
}

// The action depends on the list: in members and exclusions the account is erased, while in the
// inherited list, which is not edited itself, it is added to the exclusions.
void edit_member_list(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                      MemberList kind, std::uint32_t account) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  AclGroupRow* group = selected_group_row(*editor, row);
  if (group == nullptr) return;
  if (!editor->model.expected) {
    if (kind != MemberList::Inherited) {
      std::erase(member_list_of(*group, kind), account);
    } else if (!group->inherit) {
      // This refusal and the next return early, past the cursor reset below, so the cursor stays
      // on the row that could not be excluded.
      set_status(*editor, kEnableInheritance, true);
      after_draft_change(desktop, *editor);
      return;
    } else if (over_member_limit(*group)) {
      set_status(*editor, kMembershipLimit, true);
      after_draft_change(desktop, *editor);
      return;
    } else if (std::find(group->remove.begin(), group->remove.end(), account) ==
               group->remove.end()) {
      group->remove.push_back(account);  // excluding an inherited member
    }
  }
  // The row under the cursor acted (or is gone): the list has no cursor until it moves again.
  editor->ui.member_cursors[static_cast<std::size_t>(kind)].reset();
  after_draft_change(desktop, *editor);
}

void remove_selected_group(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor) || selected_group_row(*editor, row) == nullptr) return;
  // A local group goes, an inherited one keeps only what it inherits; neither stays selected.
  if (!editor->model.expected && core::admin::remove_group(*editor->model.draft, row)) {
    editor->selected_group.reset();
    editor->ui.member_cursors = {};
  }
  after_draft_change(desktop, *editor);
}

// Turns a table cell into a highlight that can outlive the table: a person becomes the account id,
// a group its name, and any other subject the text "all".
state::AccessHighlight access_highlight(const AccessCell& cell) {
  auto subject = std::visit(
      [](const auto& s) -> std::variant<std::string, std::uint32_t> {
        using S = std::decay_t<decltype(s)>;
        // The explicit return type of the lambda is needed, since the branches return a number and
        // strings and deduction would fail.
        if constexpr (std::is_same_v<S, core::access::Person>) return s.user_id;
        if constexpr (std::is_same_v<S, core::access::Group>) return s.name;
        return std::string("all");
      },
      cell.subject);
  return {std::move(subject), static_cast<std::uint8_t>(cell.column)};
}

// Keeps the column and takes the subject the setting comes from, falling back to the cell's own
// subject when no source subject is given.
state::AccessHighlight source_highlight(const AccessCell& cell) {
  return access_highlight(AccessCell{cell.source_subject.value_or(cell.subject), cell.column,
                                     std::nullopt, std::nullopt});
}

// A plain click steps the cell from allowed to denied to not set and back to allowed. With alt it
// goes to the channel the setting comes from and edits nothing.
void access_cell_clicked(state::Desktop& desktop, std::uint64_t generation, const AccessCell& cell,
                         bool alt) {
  if (cell.column >= kAccessKinds) return;
  if (alt) {
    // Going to the source asks only that the editor still speaks for its connection.
    if (!cell.source_channel || !state::current_editor(desktop)) return;
    state::AclEditor* editor = open_of(desktop, generation);
    if (editor == nullptr) return;
    // The server id and the highlight are copied into the navigation before request_close runs,
    // which may close the dialog they are read from.
    request_close(desktop, state::WaitingNavigation{desktop.dialog->origin.server_id,
                                                    static_cast<std::int32_t>(*cell.source_channel),
                                                    source_highlight(cell)});
    return;
  }
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  AclDraft* draft = draft_of(*editor);
  // Rules a table cannot show are edited under Advanced rules; the cell changes nothing.
  auto table = draft != nullptr && !editor->model.expected ? core::admin::collect_rules(*draft)
                                                           : std::nullopt;
  if (table) {
    core::access::AccessEntry& entry = core::access::find_entry(*table, cell.subject);
    // One column may cover several permission bits, so its state is judged over the whole mask.
    // With mask 6, allow 6 is allowed, but allow 2 is mixed and the click makes it allow 6.
    const std::uint32_t mask = held_access_mask(cell.column, draft->base.held_permissions);
    const bool some_allowed = (entry.allow & mask) != 0;
    const bool all_allowed = (entry.allow & mask) == mask;
    const bool some_denied = (entry.deny & mask) != 0;
    const bool all_denied = (entry.deny & mask) == mask;
    const bool deny = some_allowed && all_allowed && !some_denied;  // allowed → denied
    const bool clear = !some_allowed && all_denied;                 // denied → not set
    // Both sides are cleared for this mask before one is set, so a bit never stays allowed and
    // denied together; bits of other columns are kept.
    entry.allow &= ~mask;
    entry.deny &= ~mask;
    if (deny) {
      entry.deny |= mask;
    } else if (!clear) {
      entry.allow |= mask;  // not set, and every mixed setting, become allowed
    }
    if (auto replaced = core::admin::replace_simple_rules(*draft, *table); !replaced) {
      set_status(*editor, replaced.error().message(), true);
    } else {
      // Row ids taken before the rewrite need not name the same rules any more, so the selection
      // is given up.
      editor->selected_rule.reset();  // the rules were written anew
    }
  }
  after_draft_change(desktop, *editor);
}

// Removes a subject both from the rows the view added and from the rules. The view's row goes even
// if the rules cannot be shown as a table and therefore stay unchanged.
void remove_access_subject(state::Desktop& desktop, EditorView& view, std::uint64_t generation,
                           const core::access::AclSubject& subject) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  std::erase(view_for(view, generation).subjects, subject);
  AclDraft* draft = draft_of(*editor);
  auto table = draft != nullptr && !editor->model.expected ? core::admin::collect_rules(*draft)
                                                           : std::nullopt;
  // Only a row that sets something has rules to write anew; an added row without any leaves the
  // rules as they are.
  if (table && std::erase_if(*table, [&](const auto& e) { return e.subject == subject; }) != 0) {
    if (auto replaced = core::admin::replace_simple_rules(*draft, *table); !replaced) {
      set_status(*editor, replaced.error().message(), true);
    } else {
      editor->selected_rule.reset();  // the rules were written anew
    }
  }
  after_draft_change(desktop, *editor);
}

// Starts a load, a reload or the check before a save. The request is entered in the model before
// it is queued, and that entry is taken back if queuing fails.
void start_load(state::Desktop& desktop, std::uint64_t generation, LoadMode mode,
                ui::Context<state::Desktop>& cx) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  // A running lookup is reported for each mode, while an already pending query just ends the call
  // without a message.
  if (editor->pending_lookup) {
    set_status(*editor, kFinishLookup, true);
    return;
  }
  if (mode == LoadMode::SaveCheck && refuse_unapplied_target(*editor)) return;
  if (!idle(*editor)) return;
  const bool loaded = editor->model.draft.has_value();
  // A save check needs a draft and a first load needs its absence; a reload is allowed either way.
  if ((mode == LoadMode::SaveCheck && !loaded) || (mode == LoadMode::Load && loaded)) return;
  const std::uint64_t query = state::next_query_number();
  // The cast requires LoadMode and AclRequestMode to keep matching values, so a change to one
  // enumeration must be made in the other.
  const auto request = static_cast<core::admin::AclRequestMode>(mode);
  if (!core::admin::begin_request(editor->model, query, request)) return;
  set_status(*editor,
             mode == LoadMode::Load     ? kLoading
             : mode == LoadMode::Reload ? kReloading
                                        : kCheckingConflicts,
             false);
  editor->busy = true;
  editor->saving = mode == LoadMode::SaveCheck;
  const std::uint32_t channel =
      std::get<state::dialog::ChannelPermissions>(desktop.dialog->kind).channel;
  auto sent = enqueue_query(desktop, generation, channel, query);
  if (!sent) {
    // Queuing may have led to the editor being replaced. The pointer is compared, not read, before
    // the request and the busy flags are undone.
    if (current(desktop, generation) != editor) return;
    core::admin::abandon_pending_load(editor->model, query);
    editor->busy = false;
    editor->saving = false;
    set_status(*editor, sent.error(), true);
    return;
  }
  // Armed after the query was queued, so a failed send leaves no time-out behind.
  arm_query_timeout(desktop, query, cx);
}

// Mode 0 takes the typed password and any other mode removes the password. The change goes into
// the draft and takes effect on the channel no earlier than the draft is saved.
void apply_channel_password(state::Desktop& desktop, std::uint64_t generation, std::uint8_t mode) {
  state::AclEditor* editor = current(desktop, generation);
  if (editor == nullptr) return;
  // The whole text as typed: a password may begin or end with blanks. An empty one removes it.
  const std::string password = mode == 0 ? editor->ui.password_input : std::string();
  editor = current(desktop, generation);
  if (editor == nullptr || !idle(*editor)) return;
  AclDraft* draft = draft_of(*editor);
  if (draft != nullptr && !editor->model.expected) {
    if (auto set = core::admin::set_password(*draft, password); !set) {
      set_status(*editor, set.error().message(), true);
    } else if (editor->model.status_is_error) {
      // A refusal this answers ("Type a password first.") would stand beside the new password.
      set_status(*editor, "", false);
    }
  }
  after_draft_change(desktop, *editor);
}

// Closes at once when nothing changed. With changes the dialog stays, asks first, and keeps the
// navigation in the editor for confirm_leave to pick up. No navigation means a plain close.
void request_close(state::Desktop& desktop, std::optional<state::WaitingNavigation> navigation) {
  // Only a live editor leaves for another channel's: with none open, or a detached one, the
  // request is dropped.
  const auto live = state::current_editor(desktop);
  if (!live || live->editor->detached) return;
  if (live->editor->changed) {
    live->editor->ui.leave_prompt = true;
    live->editor->waiting_navigation = std::move(navigation);
    return;
  }
  desktop.dialog.reset();
  desktop.waiting_navigation = std::move(navigation);
}

void confirm_leave(state::Desktop& desktop, std::uint64_t generation) {
  state::AclEditor* editor = open_of(desktop, generation);
  if (editor == nullptr) return;
  // Moved out before the dialog is reset, because the editor is held by that dialog and may go
  // with it.
  std::optional<state::WaitingNavigation> navigation = std::move(editor->waiting_navigation);
  desktop.dialog.reset();
  desktop.waiting_navigation = std::move(navigation);
}

// Gives the text of a list row with an identity to check it by: the row id for rules and groups,
// the account id for members. An index past the end gives none.
std::optional<SlotItem> lookup_slot_text(const state::AclEditor& editor, EditorList list,
                                         MemberList members, std::size_t index) {
  if (!editor.model.draft) return std::nullopt;
  const AclDraft& draft = *editor.model.draft;
  switch (list) {
    case EditorList::Rules: {
      if (index >= draft.rules.size()) return std::nullopt;
      const AclRuleRow& rule = draft.rules[index];
      std::string target = rule.user_id
                               ? fmt::format("#{}", *rule.user_id)
                               : group_display_name(rule.group ? *rule.group : std::string());
      return SlotItem{rule.row_id, std::move(target)};
    }
    case EditorList::Groups:
      if (index >= draft.groups.size()) return std::nullopt;
      return SlotItem{draft.groups[index].row_id, fmt::format("@{}", draft.groups[index].name)};
    case EditorList::Members: {
      // Members come from the group chosen in the inspector, which is an index, not from
      // editor.selected_group, which is a row id.
      const auto& selection = editor.ui.inspector.group;
      if (!selection || *selection >= draft.groups.size()) return std::nullopt;
      const auto& ids = member_list(draft.groups[*selection], members);
      if (index >= ids.size()) return std::nullopt;
      return SlotItem{ids[index], fmt::format("#{}", ids[index])};
    }
  }
  return std::nullopt;
}

// Selects in a detached editor, where the choice is kept in the inspector as plain indexes and no
// input or draft is touched.
void select_inspected_item(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                           MemberList members, std::size_t index, std::uint64_t identity) {
  state::AclEditor* editor = open_of(desktop, generation);
  if (editor == nullptr || !editor->detached) return;
  const auto item = lookup_slot_text(*editor, list, members, index);
  // The row must still be the one that was shown: if index 2 now holds another identity, the click
  // is dropped.
  if (!item || item->identity != identity) return;
  InspectorSelection& selection = editor->ui.inspector;
  switch (list) {
    case EditorList::Rules:
      selection.rule = index;
      break;
    case EditorList::Groups:
      selection.group = index;
      // The cursors point into the member lists of the group shown before, so they are cleared
      // with it.
      selection.cursors = {};
      break;
    case EditorList::Members:
      // Narrowing the identity loses nothing: it was just found equal to a 32-bit account id of
      // this list.
      selection.cursors[static_cast<std::size_t>(members)] =
          MemberCursor{index, static_cast<std::uint32_t>(identity)};
      break;
  }
}

}  // namespace marvek::acl_editor
