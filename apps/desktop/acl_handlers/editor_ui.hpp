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

struct EditorUi {
  std::string rule_target_input;
  std::string member_input;
  std::string group_name_input;
  std::string password_input;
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
};

}  // namespace marvek::acl_editor
