#pragma once

// The permissions editor's operations on its draft, as its handlers call them. Each takes the
// generation the calling element was drawn with and acts only while that editor is current
// (open, same generation, not detached, origin still current); a refused edit leaves the draft
// as it was and says why in the editor's status line. Every change of the draft recomputes the
// dirty flag, the effect summary and the subchannel check.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acl_handlers/editor_ui.hpp"
#include "core/access.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

namespace state = desktop::state;

struct EditorView;

inline constexpr std::string_view kUnappliedTarget =
    "Apply or discard the edited rule target before saving or selecting another rule. No "
    "permissions were sent.";
inline constexpr std::string_view kFinishLookup =
    "Finish the account lookup before loading or saving permissions.";
inline constexpr std::string_view kTargetDiscarded = "Target edit discarded.";
inline constexpr std::string_view kResolveAccountFirst =
    "Resolve the registered account first. No rule was changed.";
inline constexpr std::string_view kGroupExpressionSize = "Enter a group expression of 1–256 bytes.";
inline constexpr std::string_view kResolveMemberFirst =
    "Resolve the registered member first. No membership was changed.";
inline constexpr std::string_view kEnableInheritance =
    "Enable inheritance before excluding an inherited member.";
inline constexpr std::string_view kMembershipLimit =
    "This group has reached the safe membership limit.";
inline constexpr std::string_view kAccountInput =
    "Enter a registered account name or literal #id (at most 512 bytes).";
inline constexpr std::string_view kLiteralAccount =
    "A literal #id selects that registered account ID. Its cached name is only a label.";
inline constexpr std::string_view kResolving =
    "Resolving a fresh registered account through the server…";
inline constexpr std::string_view kLookupInvalidated =
    "The account input or selection changed. Resolve it again before applying.";
inline constexpr std::string_view kLookupNoLongerFits =
    "The account selection changed. Resolve it again before applying.";
inline constexpr std::string_view kLoading = "Loading permissions…";
inline constexpr std::string_view kReloading =
    "Reloading permissions; waiting before discarding the draft…";
inline constexpr std::string_view kCheckingConflicts = "Checking for conflicting server changes…";

inline constexpr std::size_t kMaxAccountInput = 512;
inline constexpr std::size_t kMaxGroupMembers = 8191;

// The access table's five columns (join, speak, write, moderate, manage) and their masks.
inline constexpr std::size_t kAccessKinds = 5;
inline constexpr std::uint32_t kAccessKindMasks[kAccessKinds] = {0x806, 0x108, 0x200, 0x30, 0x4c1};
// Column `column`'s mask as a server keeping only the bits `held` stores it: what a cell sets,
// shows and sums up, since a bit the server drops would never read back.
inline std::uint32_t held_access_mask(std::size_t column, std::uint32_t held) {
  return kAccessKindMasks[column] & held;
}

enum class RuleScope : std::uint8_t { ThisChannel = 0, Subchannels = 1 };
enum class GroupFlag : std::uint8_t { InheritMembers = 0, Inheritable = 1 };
enum class LoadMode : std::uint8_t { Load = 0, Reload = 1, SaveCheck = 2 };

// The editor when the element of `generation` may act on it; none otherwise.
state::AclEditor* current(state::Desktop& desktop, std::uint64_t generation);
// The open permissions editor of `generation`, detached or not.
state::AclEditor* open_of(state::Desktop& desktop, std::uint64_t generation);

// "up", "down", "home", "end", "pageup", "pagedown" from `index` (0 when nothing is selected)
// over `count` rows; none for an empty list or any other key.
std::optional<std::size_t> list_key_navigation(std::string_view key, std::size_t index,
                                               std::size_t count);

// "Everyone", "Registered users", "People in this channel", "People outside this channel",
// "Password holders (#token)" or "@name".
std::string group_display_name(std::string_view token);

// The index of the selected rule or group in the draft, while its row id is still there.
std::optional<std::size_t> selected_rule_index(const state::AclEditor& editor);
std::optional<std::size_t> selected_group_index(const state::AclEditor& editor);
// The ids of one member list of a group.
const std::vector<std::uint32_t>& member_list(const core::admin::AclGroupRow& group,
                                              MemberList kind);

// Dirty flag, effect summary and subchannel check after a draft change.
void after_draft_change(state::Desktop& desktop, state::AclEditor& editor);

// Drops the slot's running lookup or kept resolution, saying so; nothing when it has neither.
void invalidate_lookup(state::AclEditor& editor, std::uint8_t slot);

// Rules.
void select_rule(state::Desktop& desktop, std::uint64_t generation, std::size_t index);
void add_rule(state::Desktop& desktop, std::uint64_t generation);
void remove_selected_rule(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row);
void move_selected_rule(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                        bool up);
void toggle_rule_scope(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                       RuleScope scope);
// `value`: 1 allow, 0 deny, 2 not set.
void set_rule_permission(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                         std::uint32_t bit, std::uint8_t value);
void set_rule_target_mode(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                          TargetMode mode);
void load_rule_target_into_input(state::Desktop& desktop, std::uint64_t generation,
                                 std::uint64_t row);
void apply_rule_target_from_input(state::Desktop& desktop, std::uint64_t generation,
                                  std::uint64_t row, TargetMode mode);
// What the editor keeps of its account lookups beside its record, one per editor generation:
// the rule or group the pending lookup was asked for, and the one each slot's kept resolution
// (`EditorUi::resolutions`) holds for.
struct LookupRows {
  std::uint64_t editor = 0;  // the generation the record belongs to
  std::uint64_t asked = 0;
  std::array<std::uint64_t, kLookupSlots> resolved{};
};
// The record of the editor of `generation`; one kept for another editor starts afresh.
LookupRows& lookup_rows(std::uint64_t generation);

// Slot 0 reads the rule-target input, slot 1 the member input; `row` is the rule or group that
// was selected when the button was drawn. A literal "#id" needs no lookup: nothing is sent. A
// lookup the connection would refuse now (the parent check's query or an earlier lookup is out)
// goes out once that one is answered (acl/lookups).
void resolve_account_input(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                           std::uint8_t slot, ui::Context<state::Desktop>& cx);
// Takes the server's answer to the pending lookup, kept only while the slot's input and
// selection are still the ones it was asked for.
void apply_lookup_answer(state::Desktop& desktop, std::uint64_t generation, std::size_t server_row,
                         ui::Context<state::Desktop>& cx);
// The Desktop's editor steps after each client event apply the lookup answer.
void install_account_lookups(state::DesktopCalls& calls);

// The account the slot's input names: a literal "#id" (an optional "+", decimal, 32 bits) or
// the text a lookup resolved for the same slot and selected rule or group. The rule-target
// slot needs registered-user mode and a selected rule, the member slot a selected group.
std::optional<std::uint32_t> resolved_account_for_input(const state::AclEditor& editor,
                                                        std::uint8_t slot);
// Whether the rule-target input holds what the selected local rule does not: in registered-user
// mode an account other than the rule's (or the rule also names a group), in group-expression
// mode a rule with an account or other bytes than its expression. False without a selected
// local rule.
bool has_unapplied_target_edit(const state::AclEditor& editor);

// Groups and members.
void select_group(state::Desktop& desktop, std::uint64_t generation, std::size_t index,
                  std::uint64_t row);
void add_group_from_input(state::Desktop& desktop, std::uint64_t generation);
void toggle_group_flag(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                       GroupFlag flag);
void add_group_member_from_input(state::Desktop& desktop, std::uint64_t generation,
                                 std::uint64_t row, bool exclude);
void edit_member_list(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row,
                      MemberList kind, std::uint32_t account);
void remove_selected_group(state::Desktop& desktop, std::uint64_t generation, std::uint64_t row);

// The access table.
struct AccessCell {
  core::access::AclSubject subject;
  std::size_t column = 0;
  // The channel the cell's value comes from, when another one sets it, and the subject of the
  // row that sets it there (the cell's own when none is given).
  std::optional<std::uint32_t> source_channel;
  std::optional<core::access::AclSubject> source_subject;
};
// The highlight that going to the cell's source asks for: the source row's subject and column.
state::AccessHighlight source_highlight(const AccessCell& cell);
// The cell's subject and column as the highlight of the editor a navigation from it opens.
state::AccessHighlight access_highlight(const AccessCell& cell);
void access_cell_clicked(state::Desktop& desktop, std::uint64_t generation, const AccessCell& cell,
                         bool alt);
// The row's "Remove": the subject leaves the rows added to the table and its entry the draft's
// rules, under the conditions of a cell click.
void remove_access_subject(state::Desktop& desktop, EditorView& view, std::uint64_t generation,
                           const core::access::AclSubject& subject);

// The frame.
void start_load(state::Desktop& desktop, std::uint64_t generation, LoadMode mode,
                ui::Context<state::Desktop>& cx);
// Mode 0 sets the password from its input's whole text (an empty one removes it), mode 1 removes
// it; the input keeps its text.
void apply_channel_password(state::Desktop& desktop, std::uint64_t generation, std::uint8_t mode);
// Leaving the editor: a dirty, live editor asks first and keeps the navigation waiting;
// otherwise the dialog closes and the navigation goes to the Desktop.
void request_close(state::Desktop& desktop, std::optional<state::WaitingNavigation> navigation);
// "Discard": closes the prompt and the dialog and hands the waiting navigation on.
void confirm_leave(state::Desktop& desktop, std::uint64_t generation);

// The inspector of a detached editor: an item of a list of its retained draft (a rule's or a
// group's row id, or a member's account id) with its text.
struct SlotItem {
  std::uint64_t identity = 0;
  std::string text;
};
std::optional<SlotItem> lookup_slot_text(const state::AclEditor& editor, EditorList list,
                                         MemberList members, std::size_t index);
void select_inspected_item(state::Desktop& desktop, std::uint64_t generation, EditorList list,
                           MemberList members, std::size_t index, std::uint64_t identity);

}  // namespace marvek::acl_editor
