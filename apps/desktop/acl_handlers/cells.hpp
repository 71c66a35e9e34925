#pragma once

// What the permissions editor's rows and cells show and do beyond their clicks: the text of a
// rule row, the summary of a rule's masks, the right-click of an access-table cell that opens
// the menu of the places where its permission is set, and the enabled state of the editor's
// text inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acl_handlers/editor_view.hpp"
#include "acl_handlers/operations.hpp"
#include "client/client/model.hpp"

namespace marvek::acl_editor {

// The names of a rule's permissions, in the table's order, joined by ", ": on the allowed side
// those granted and not denied (deny wins), on the denied side those denied. The short form
// names more than three as "{}, {} and {} more"; no names give the empty text.
std::string summary_list(std::uint32_t grant, std::uint32_t deny, bool short_form,
                         bool allowed_side);
// "Allows {}; denies {}", "Allows {}", "Denies {}" or "Sets no permissions". The rules list and
// the retained draft's rows use the short form, the retained rule's detail line the full one.
std::string allow_deny_summary(std::uint32_t grant, std::uint32_t deny, bool short_form);

// The server's registered account names by id: the first named entry of an id in the list. A
// render of the editor names its accounts through one of these (member lists of thousands over
// a hundred thousand accounts), never by scanning the list per row. Indexed on the first lookup;
// valid while the list is unchanged.
class AccountNames {
 public:
  explicit AccountNames(const client::client::ServerEntry& server) : server_(&server) {}
  // One index per render, shared by reference: a copy would index the list again.
  AccountNames(const AccountNames&) = delete;
  AccountNames& operator=(const AccountNames&) = delete;
  std::optional<std::string_view> find(std::uint32_t account) const;

 private:
  const client::client::ServerEntry* server_;
  mutable std::optional<std::vector<std::pair<std::uint32_t, std::string_view>>> index_;
};

// An account as the editor names it: "name (#id)" when the accounts know the id, else "#id".
std::string account_text(std::uint32_t account, const AccountNames& names);
// The rule row's text "{}{} · {}": the inherited mark ("Inherited · ", or "Inactive inherited · "
// while the draft does not inherit), the target (its account's text, or a group's display name)
// and the summary of its masks.
std::string rule_row_text(const core::admin::AclDraft& draft, std::size_t index,
                          const AccountNames& names);

// The context-menu kind of an access-table cell, beside those of a user (2), a channel (3) and
// a server (4).
inline constexpr std::uint8_t kAccessCellMenu = 5;

// A right-button press over a cell: keeps the cell's places for the permission-source menu and,
// when there are any, opens that menu at the pointer, while the editor's origin is current. The
// cell's subject goes with each place, to be highlighted where it leads.
void access_cell_right_click(state::Desktop& desktop, EditorView& view,
                             std::vector<PermissionPlace> places, ui::Point position,
                             ui::Context<state::Desktop>& cx,
                             std::optional<state::AccessHighlight> subject = std::nullopt);

// Derives which text inputs are enabled (none while busy or detached; the rule target needs a
// selected local rule, the member input a selected group) and sets those that changed; answers
// whether any did. The editor's view runs it on each drawing.
bool sync_input_states(const state::AclEditor& editor, EditorView& view);
// One input's update: a disabled input is also no longer active. Answers whether the flag
// changed (only then is a new frame due).
bool set_input_enabled(EditorView& view, EditorInput input, bool enabled);

}  // namespace marvek::acl_editor
