#pragma once

// What the permissions editor keeps for its handlers beside the draft: the text of its inputs
// (until the editor's views own input entities), the selected rule's target mode, the member
// lists' cursors, the leave prompt, the kept account resolutions, the inspector's selection of a
// detached editor and the list focus and scroll requests the views carry out on their next
// drawing. Types only, so the editor record can hold it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/access.hpp"

namespace marvek::acl_editor {

enum class TargetMode : std::uint8_t { GroupExpression = 0, RegisteredUser = 1 };

// The three member lists of the selected group, in this order.
enum class MemberList : std::uint8_t { Members = 0, Exclusions = 1, Inherited = 2 };
inline constexpr std::size_t kMemberLists = 3;

// The account lookup slots: the rule target, the group member, the three of the check-access
// panel.
inline constexpr std::size_t kLookupSlots = 5;
inline constexpr std::uint8_t kRuleTargetSlot = 0;
inline constexpr std::uint8_t kMemberSlot = 1;

struct MemberCursor {
  std::size_t index = 0;
  std::uint32_t account = 0;
  friend bool operator==(const MemberCursor&, const MemberCursor&) = default;
};

// An account found for exactly this input text.
struct Resolution {
  std::string text;
  std::uint32_t account = 0;
};

// The lists of the editor, as the focus requests and the inspector name them.
enum class EditorList : std::uint8_t { Rules = 0, Groups = 1, Members = 2 };

// What a detached editor's inspector highlights; it never edits the draft.
struct InspectorSelection {
  std::optional<std::size_t> rule;
  std::optional<std::size_t> group;
  std::array<std::optional<MemberCursor>, kMemberLists> cursors;
};

// The text inputs whose enabled state follows the editor (sync_input_states), in this order.
enum class EditorInput : std::uint8_t { RuleTarget = 0, GroupMember = 1, GroupName = 2, Password = 3 };
inline constexpr std::size_t kEditorInputs = 4;
struct InputState {
  bool disabled = false;
  bool active = false;  // being edited; a disabled input is never active
};

// A place where an access-table cell's permission is set: its name and the conversation of that
// channel on the editor's server.
struct PermissionPlace {
  std::string label;
  std::int32_t conversation = 0;
  friend bool operator==(const PermissionPlace&, const PermissionPlace&) = default;
};

struct EditorUi {
  std::string rule_target_input;
  std::string member_input;
  std::string group_name_input;
  std::string password_input;
  std::string add_subject_input;
  std::array<InputState, kEditorInputs> inputs;
  // The rule-target input holds text that is not the selected rule's target.
  bool rule_target_edited = false;
  TargetMode target_mode = TargetMode::GroupExpression;
  std::array<std::optional<MemberCursor>, kMemberLists> member_cursors;
  std::array<std::optional<Resolution>, kLookupSlots> resolutions;
  std::optional<std::uint8_t> lookup_slot;  // the slot of the pending lookup
  bool leave_prompt = false;
  InspectorSelection inspector;
  // The list that asked for the keyboard focus, and the rows the lists are to scroll to (by
  // element id of the scroll list); the view applies and clears both.
  std::optional<std::string> focus_request;
  std::map<std::string, std::size_t, std::less<>> scroll_requests;
  // Rows that operations asked to be scrolled into view later; a press or a keyboard move in
  // a list drops them so they do not fight the user.
  std::map<std::string, std::size_t, std::less<>> pending_scroll_targets;
  // The access table's extra rows and the subject of the access check (set by the pickers; the
  // view recomputes the check and clears the flag).
  std::vector<core::access::AclSubject> subjects;
  std::optional<core::access::AclSubject> check_subject;
  bool check_access_changed = false;
  // The places of the cell whose permission-source menu was opened last.
  std::vector<PermissionPlace> source_places;
};

}  // namespace marvek::acl_editor
