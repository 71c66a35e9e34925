#pragma once

// What the permissions editor's view keeps beside the Desktop for the editor of one generation,
// until the editor's views hold it in the editor: the access table's extra subjects and the
// access check's subject chosen from the pickers, the three pickers and the add picker's query,
// the enabled state of the text inputs and the places of the cell whose permission-source menu
// opened last; the channel's label as it was when the editor opened, and the editor's text fields
// with the subscriptions that copy what is typed into the editor (acl_handlers/editor_inputs).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/access.hpp"
#include "picker/picker.hpp"
#include "state/dialogs.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

// The text inputs whose enabled state follows the editor (sync_input_states), in this order.
enum class EditorInput : std::uint8_t {
  RuleTarget = 0,
  GroupMember = 1,
  GroupName = 2,
  Password = 3
};
inline constexpr std::size_t kEditorInputs = 4;
struct InputState {
  bool disabled = false;
  bool active = false;  // being edited; a disabled input is never active
};

// A place where an access-table cell's permission is set: its name, the conversation of that
// channel on the editor's server and, when known, the row there (the subject of the rule that
// sets it, with the cell's column) to highlight.
struct PermissionPlace {
  std::string label;
  std::int32_t conversation = 0;
  std::optional<desktop::state::AccessHighlight> subject{};
  friend bool operator==(const PermissionPlace&, const PermissionPlace&) = default;
};

// A subject picker's options as last made, with the digest of what they were made of.
struct SubjectOptionsMemo {
  std::uint64_t digest = 0;
  std::shared_ptr<const std::vector<desktop::picker::PickerOption>> options;
};

struct EditorView {
  std::uint64_t editor = 0;  // the generation the record belongs to
  std::string add_subject_input;
  std::vector<core::access::AclSubject> subjects;
  // The view recomputes the check when the flag is set, and clears it.
  std::optional<core::access::AclSubject> check_subject;
  bool check_access_changed = false;
  std::array<InputState, kEditorInputs> inputs{};
  std::vector<PermissionPlace> source_places;
  std::optional<desktop::state::AccessHighlight> source_subject;  // the cell the places belong to
  bool show_rules = false;    // the advanced rules shown under a table that can express them
  std::string channel_label;  // "Retained permissions · {}" names it
  // The four inputs in EditorInput order.
  std::array<ui::Entity<ui::kit::TextField>, kEditorInputs> fields;
  std::vector<ui::Subscription> subscriptions;
  // Check access, add a row, the selected rule's group (acl_handlers/picker).
  std::array<desktop::picker::PickerState, 3> pickers;
  // The check and add pickers' options as last made (view/acl_editor/subject_picker).
  std::array<SubjectOptionsMemo, 2> subject_options;
  // The access table's rows, brought to a highlighted subject's row until it is first drawn.
  ui::ScrollHandle table_scroll;
  // The rules, groups and member lists by the id of their scroll element; the views draw from
  // a const record, so they are made on first use.
  mutable std::map<std::string, ui::ScrollHandle, std::less<>> list_scrolls;
};
inline constexpr std::size_t kEditorPickers = 3;
inline constexpr std::size_t kCheckPicker = 0;
inline constexpr std::size_t kAddPicker = 1;
inline constexpr std::size_t kRuleGroupPicker = 2;

// The record of the editor of `generation`; one kept for another editor starts afresh.
inline EditorView& view_for(EditorView& view, std::uint64_t generation) {
  if (view.editor != generation) {
    view = EditorView();
    view.editor = generation;
  }
  return view;
}

}  // namespace marvek::acl_editor
