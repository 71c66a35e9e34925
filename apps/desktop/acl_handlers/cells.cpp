/*
 * Builds the texts of the editor's rule rows and keeps two pieces of view state: the places behind
 * an access-table cell and the enabled flags of the text inputs. A row's text joins its mark, its
 * target and a summary made from the rule's two masks, with account names looked up in an index
 * built on first use. The view-state functions reach the EditorView through the open editor's
 * generation before they write to it.
 */
#include "acl_handlers/cells.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <string_view>

#include "core/acl.hpp"

namespace marvek::acl_editor {

std::string summary_list(std::uint32_t grant, std::uint32_t deny, bool short_form,
                         bool allowed_side) {
  // Deny wins: a bit both granted and denied is denied.
  const std::uint32_t mask = allowed_side ? grant & ~deny : deny;
  std::vector<std::string_view> names;
  // Takes the lowest set bit first and clears it with `rest - 1`, so the names come out in
  // ascending bit order. Granting 0x0E and denying 0x08 leaves 0x06, which gives 0x02 and then
  // 0x04.
  for (std::uint32_t rest = mask; rest != 0; rest &= rest - 1) {
    const std::uint32_t bit = rest & (~rest + 1);
    if (auto name = core::admin::permission_name(bit)) names.push_back(*name);
  }
  // Counts names, not bits, so a bit without a name never shows up in "more". Five names give two
  // and "3 more"; the smallest count is 2, for four names.
  if (short_form && names.size() > 3) {
    return fmt::format("{}, {} and {} more", names[0], names[1], names.size() - 2);
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// Judges each side by its text rather than its mask: a mask holding only unnamed bits counts as
// setting nothing.
std::string allow_deny_summary(std::uint32_t grant, std::uint32_t deny, bool short_form) {
  const std::string allowed = summary_list(grant, deny, short_form, true);
  const std::string denied = summary_list(grant, deny, short_form, false);
  if (!allowed.empty() && !denied.empty()) {
    return fmt::format("Allows {}; denies {}", allowed, denied);
  }
  if (!allowed.empty()) return fmt::format("Allows {}", allowed);
  if (!denied.empty()) return fmt::format("Denies {}", denied);
  return "Sets no permissions";
}

std::optional<std::string_view> AccountNames::find(std::uint32_t account) const {
  if (!server_->registered_users) return std::nullopt;
  if (!index_) {
    // Set before it is filled, so a list without any names still counts as indexed and is not
    // walked again. The entries are views into the users' own names, which must therefore stay in
    // place.
    index_.emplace();
    for (const auto& user : *server_->registered_users) {
      if (user.name) index_->emplace_back(user.user_id, *user.name);
    }
    // Stable: of several entries of an id the first in the list names it.
    std::ranges::stable_sort(*index_, {}, &std::pair<std::uint32_t, std::string_view>::first);
  }
  // Lands on the first entry of equal ids, which the stable sort kept in list order. For an
  // unknown id it lands on the next higher one or the end, hence the check below.
  const auto it = std::ranges::lower_bound(*index_, account, {},
                                           &std::pair<std::uint32_t, std::string_view>::first);
  if (it == index_->end() || it->first != account) return std::nullopt;
  return it->second;
}

std::string account_text(std::uint32_t account, const AccountNames& names) {
  if (auto name = names.find(account)) return fmt::format("{} (#{})", *name, account);
  return fmt::format("#{}", account);
}

std::string rule_row_text(const core::admin::AclDraft& draft, std::size_t index,
                          const AccountNames& names) {
  // `at` throws on an index outside the draft's rules. Below, a user id takes precedence over a
  // group, and a rule with neither passes an empty group name on.
  const core::admin::AclRuleRow& rule = draft.rules.at(index);
  const std::string_view mark = !rule.inherited      ? ""
                                : draft.inherit_acls ? "Inherited · "
                                                     : "Inactive inherited · ";
  const std::string target = rule.user_id ? account_text(*rule.user_id, names)
                                          : group_display_name(rule.group.value_or(""));
  return fmt::format("{}{} · {}", mark, target, allow_deny_summary(rule.grant, rule.deny, true));
}

void access_cell_right_click(state::Desktop& desktop, EditorView& view,
                             std::vector<PermissionPlace> places, ui::Point position,
                             ui::Context<state::Desktop>& cx,
                             std::optional<state::AccessHighlight> subject) {
  const auto live = state::current_editor(desktop);
  if (!live) return;
  EditorView& current = view_for(view, live->editor->generation);
  // Stored before the menu opens, since the menu's rows are made from the view. An empty list is
  // stored too, so the previous cell's places do not linger.
  current.source_places = std::move(places);
  current.source_subject = std::move(subject);
  // A cell decided here or by defaults has nowhere to go: no menu.
  if (!current.source_places.empty() && desktop.calls.open_target_menu) {
    desktop.calls.open_target_menu(desktop, live->row, kAccessCellMenu, 0, position, cx);
  }
  cx.notify();
}

bool set_input_enabled(EditorView& view, EditorInput input, bool enabled) {
  InputState& state = view.inputs[static_cast<std::size_t>(input)];
  if (state.disabled == !enabled) return false;
  state.disabled = !enabled;
  // Enabling the input again does not make it active again.
  if (state.disabled) state.active = false;
  return true;
}

bool sync_input_states(const state::AclEditor& editor, EditorView& view) {
  EditorView& mine = view_for(view, editor.generation);
  // Any one of the three is enough: a pending query disables the inputs even if `busy` was not
  // set.
  const bool busy = editor.busy || editor.detached || state::pending_query(editor).has_value();
  bool local_rule = false;
  // Relies on an index being answered only when there is a draft, which is dereferenced without
  // another check.
  if (const auto index = selected_rule_index(editor)) {
    local_rule = !editor.model.draft->rules[*index].inherited;
  }
  const bool group = selected_group_index(editor).has_value();
  // `|=` runs all four calls. A short-circuiting `||` would stop at the first change and leave the
  // later inputs stale.
  bool changed = false;
  changed |= set_input_enabled(mine, EditorInput::RuleTarget, !busy && local_rule);
  changed |= set_input_enabled(mine, EditorInput::GroupMember, !busy && group);
  changed |= set_input_enabled(mine, EditorInput::GroupName, !busy);
  changed |= set_input_enabled(mine, EditorInput::Password, !busy);
  return changed;
}

}  // namespace marvek::acl_editor
