#pragma once

// The permissions editor's three choice callbacks: the channel type, a subject added to the
// access table from its picker, and the subject of the access check. Each was made by one
// editor instance (its generation) and acts only while that editor is current; every change of
// the draft is followed by the refresh steps (dirty flag, effect summary, subchannel check).

#include <cstdint>
#include <optional>
#include <string_view>

#include "acl_handlers/editor_view.hpp"
#include "acl_handlers/operations.hpp"

namespace marvek::acl_editor {

// "all" is Everyone, "group:{name}" a group, "person:{id}" a registered person (decimal u32,
// optional "+"); anything else, an empty group name included, is none.
std::optional<core::access::AclSubject> parse_subject_key(std::string_view key);

// One option of the "Channel type" row: 0 "Open", 1 "Members only", 2 "Password",
// 3 "Announcements", 4 "Private". A refusal of the draft is the editor's error status; the rule
// selection goes either way.
void on_access_type_chosen(state::Desktop& desktop, std::uint64_t generation, std::uint8_t mode,
                           ui::Context<state::Desktop>& cx);
// "Add someone: a group or a person": appends the subject unless it is there already, then
// clears the picker's field (only while the editor is current).
void on_subject_added(state::Desktop& desktop, EditorView& view, std::uint64_t generation,
                      std::string_view key, ui::Context<state::Desktop>& cx);
// "Check access for": works also while a query is outstanding.
void on_check_subject_chosen(state::Desktop& desktop, EditorView& view, std::uint64_t generation,
                             std::string_view key, ui::Context<state::Desktop>& cx);

}  // namespace marvek::acl_editor
