/*
 * Keeps an editable copy of one channel's ACL next to the snapshot it was loaded from.
 * reset_from_snapshot turns each rule and group into a row with an id from the draft's counter;
 * moves and removals find their row by that id, and additions check the limits before they change
 * anything. Rule lookups pass over inherited rules, so only local ones move or go. set_password
 * recognises its rules by their shape instead of an id. is_modified compares rows with the base by
 * position, and snapshot_rules drops the ids again to give a plain ACL.
 */
#include "core/admin.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/unicode.hpp"

namespace marvek::core::admin {

std::string AdminError::message() const {
  switch (kind_) {
    case Kind::TooManyRules:
      // The limits in these texts are literals, so a change to a limit constant, or to the 255 in
      // set_password, has to be repeated here.
      return "The editor supports at most 4096 rules.";
    case Kind::TooManyGroups:
      return "The editor supports at most 1024 groups.";
    case Kind::GroupName:
      return "Use a group name between 1 and 256 bytes without control characters.";
    case Kind::DuplicateGroup:
      return "That group already exists. Select it to edit its local overrides.";
    case Kind::Password:
      return "Use a password of at most 255 bytes without control characters.";
    case Kind::AdvancedRules:
      return "This channel uses advanced rules. Edit them below.";
    case Kind::PasswordMissing:
      return "Type a password first.";
    case Kind::AclTooLarge:
      return "This ACL exceeds the safe editor limits; it cannot be edited without losing data.";
    case Kind::DuplicateServerGroups:
      return "The server returned duplicate group names. Reload a valid ACL before editing.";
  }
  return {};
}

std::string AdminError::debug() const {
  switch (kind_) {
    case Kind::TooManyRules:
      return "AdminError(TooManyRules)";
    case Kind::TooManyGroups:
      return "AdminError(TooManyGroups)";
    case Kind::GroupName:
      return "AdminError(GroupName)";
    case Kind::DuplicateGroup:
      return "AdminError(DuplicateGroup)";
    case Kind::Password:
      return "AdminError(Password)";
    case Kind::AdvancedRules:
      return "AdminError(AdvancedRules)";
    case Kind::PasswordMissing:
      return "AdminError(PasswordMissing)";
    case Kind::AclTooLarge:
      return "AdminError(AclTooLarge)";
    case Kind::DuplicateServerGroups:
      return "AdminError(DuplicateServerGroups)";
  }
  return {};
}

namespace {

// UTF-8 without control characters: what a protocol string field may carry and the editor shows.
bool clean_text(std::string_view text) {
  // The step is the decoded size, so a two-byte character such as é moves i by 2. Empty text
  // passes; callers that need content test for it themselves.
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (!d.valid || unicode::is_control(d.scalar)) return false;
    i += d.size;
  }
  return true;
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z fold: "Admin" and "ADMIN" match, while É and é differ in their bytes and count
    // as different names.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_local_rule(const AclRuleRow& row, std::uint64_t row_id) {
  return row.row_id == row_id && !row.inherited;
}

AclRuleRow row_of(AclDraft& draft, AclRule rule) {
  // The row has id 0 until the next line; a draft's counter starts at 1, so 0 is not an id it
  // hands out.
  AclRuleRow row{std::move(rule)};
  row.row_id = take_row_id(draft);
  return row;
}

}  // namespace

// The counter cannot wrap in any real session; if it ever ran out, handing out a used id would
// silently merge two rows, so the program stops instead.
std::uint64_t take_row_id(AclDraft& draft) {
  // Tested before the increment, so the largest value is itself not handed out and the counter
  // does not wrap to 0.
  if (draft.next_row_id == std::numeric_limits<std::uint64_t>::max()) {
    std::fputs("ACL row ID exhausted\n", stderr);
    std::abort();
  }
  return draft.next_row_id++;
}

// The masks are compared whole, not bit by bit: a grant of 0x38E or 0x38C matches, but 0x38F does
// not, and set_password then leaves that rule alone.
bool is_password_rule(const AclRule& rule) {
  return !rule.inherited && rule.group && rule.group->starts_with('#') && rule.apply_here &&
         rule.deny == 0 && (rule.grant == kPasswordBits || rule.grant == kPasswordBitsNoTraverse);
}

// The counterpart of is_password_rule with grant and deny exchanged. A rule without a group cannot
// match, because an empty optional is unequal to "all".
bool is_everyone_deny_rule(const AclRule& rule) {
  return !rule.inherited && rule.group == "all" && rule.apply_here && rule.grant == 0 &&
         (rule.deny == kPasswordBits || rule.deny == kPasswordBitsNoTraverse);
}

bool has_password_rule(const AclDraft& draft) {
  return std::any_of(draft.rules.begin(), draft.rules.end(),
                     [](const AclRuleRow& r) { return is_password_rule(r); });
}

AclDraft new_draft(AclSnapshot snapshot) {
  AclDraft draft;
  draft.base.channel_id = snapshot.channel_id;
  draft.base.inherit_acls = snapshot.inherit_acls;
  draft.inherit_acls = snapshot.inherit_acls;
  reset_from_snapshot(draft, std::move(snapshot));
  return draft;
}

Result<std::uint64_t, AdminError> add_rule(AclDraft& draft) {
  if (draft.rules.size() >= kMaxRules) return fail(AdminError::too_many_rules());
  AclRuleRow& row = draft.rules.emplace_back(row_of(draft, group_rule("all", 0, 0)));
  return row.row_id;
}

Result<std::uint64_t, AdminError> add_group(AclDraft& draft, std::string_view name) {
  if (draft.groups.size() >= kMaxGroups) return fail(AdminError::too_many_groups());
  // The length limit applies to the trimmed name and counts bytes, not characters.
  const std::string_view trimmed = unicode::trim_white_space(name);
  if (trimmed.empty() || trimmed.size() > kMaxNameBytes || !clean_text(trimmed)) {
    return fail(AdminError::group_name());
  }
  // Inherited groups are compared too, so a local group cannot be added beside an inherited one
  // whose name differs only in ASCII case.
  for (const AclGroupRow& g : draft.groups) {
    if (ascii_case_equal(g.name, trimmed)) return fail(AdminError::duplicate_group());
  }
  AclGroupRow row;
  row.name = std::string(trimmed);
  row.row_id = take_row_id(draft);
  return draft.groups.emplace_back(std::move(row)).row_id;
}

bool move_rule(AclDraft& draft, std::uint64_t row_id, bool toward_end) {
  auto& rules = draft.rules;
  const auto it = std::find_if(rules.begin(), rules.end(),
                               [row_id](const AclRuleRow& r) { return is_local_rule(r, row_id); });
  if (it == rules.end()) return false;
  const std::size_t i = static_cast<std::size_t>(it - rules.begin());
  std::size_t j = 0;
  if (toward_end) {
    if (i + 1 >= rules.size()) return false;
    j = i + 1;
  } else {
    if (i == 0) return false;
    j = i - 1;
  }
  if (rules[j].inherited) return false;
  // Whole rows are swapped, so the id travels with its rule and the caller can move the same row
  // again with the same row_id.
  std::swap(rules[i], rules[j]);
  return true;
}

bool remove_rule(AclDraft& draft, std::uint64_t row_id) {
  auto& rules = draft.rules;
  const auto it = std::find_if(rules.begin(), rules.end(),
                               [row_id](const AclRuleRow& r) { return is_local_rule(r, row_id); });
  if (it == rules.end()) return false;
  rules.erase(it);
  return true;
}

bool remove_group(AclDraft& draft, std::uint64_t row_id) {
  auto& groups = draft.groups;
  const auto it = std::find_if(groups.begin(), groups.end(),
                               [row_id](const AclGroupRow& g) { return g.row_id == row_id; });
  if (it == groups.end()) return false;
  if (!it->inherited) {
    groups.erase(it);
  } else {
    // Both flags on and no ids of its own: the group is back to having no local overrides. Its
    // inherited members and row id stay as they were.
    it->inherit = true;
    it->inheritable = true;
    it->add.clear();
    it->remove.clear();
  }
  return true;
}

// A server's ACL can hold several password rules. Clearing or changing the password acts on every
// one of them: a rule left behind would keep admitting whoever knows the old password while the
// editor reports the channel open or the password changed.
Result<void, AdminError> set_password(AclDraft& draft, std::string_view password) {
  auto& rules = draft.rules;
  const auto password_rules = static_cast<std::size_t>(std::count_if(
      rules.begin(), rules.end(), [](const AclRuleRow& r) { return is_password_rule(r); }));
  if (password.empty()) {
    // Without a password rule, an everyone-deny rule is not treated as half of a password and
    // stays.
    if (password_rules == 0) return {};
    // Each password rule takes the last everyone-deny rule still there with it.
    std::size_t denies_left = password_rules;
    std::vector<bool> drop(rules.size(), false);
    // Walks from the end so that the last denies go first. With deny A, deny B and one password
    // rule P, denies_left starts at 1: P is marked, B is marked and brings it to 0, and A stays.
    for (std::size_t i = rules.size(); i-- > 0;) {
      if (is_password_rule(rules[i])) {
        drop[i] = true;
      } else if (denies_left > 0 && is_everyone_deny_rule(rules[i])) {
        drop[i] = true;
        --denies_left;
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (drop[i]) continue;
      // Closes the gaps in place, keeping the order and ids of the remaining rows; the test avoids
      // moving a row onto itself.
      if (kept != i) rules[kept] = std::move(rules[i]);
      ++kept;
    }
    rules.resize(kept);
    return {};
  }
  // With the "#" in front, the longest accepted password gives a group name of 256 bytes.
  if (password.size() > 255 || !clean_text(password)) return fail(AdminError::password());
  std::string group = "#";
  group += password;
  // Existing password rules are renamed where they stand, which keeps their ids and positions and
  // adds no row, so this also works on a draft that is already full.
  if (password_rules > 0) {
    for (AclRuleRow& r : rules) {
      if (is_password_rule(r)) r.group = group;
    }
    return {};
  }
  // Room for both rows is checked up front, so the deny is not added without its grant. With a
  // limit of 4096, 4094 rules pass and 4095 fail.
  if (rules.size() > kMaxRules - 2) return fail(AdminError::too_many_rules());
  rules.push_back(row_of(draft, group_rule("all", 0, kPasswordBits, false)));
  rules.push_back(row_of(draft, group_rule(std::move(group), kPasswordBits, 0, false)));
  return {};
}

bool is_modified(const AclDraft& draft) {
  const AclSnapshot& base = draft.base;
  if (draft.inherit_acls != base.inherit_acls) return true;
  if (draft.rules.size() != base.acls.size() || draft.groups.size() != base.groups.size()) {
    return true;
  }
  for (std::size_t i = 0; i < draft.rules.size(); ++i) {
    // The cast leaves row_id out of the comparison, as the base has none. Order counts: moving a
    // rule makes the draft modified, and moving it back undoes that.
    if (static_cast<const AclRule&>(draft.rules[i]) != base.acls[i]) return true;
  }
  for (std::size_t i = 0; i < draft.groups.size(); ++i) {
    if (static_cast<const AclGroup&>(draft.groups[i]) != base.groups[i]) return true;
  }
  return false;
}

AclSnapshot snapshot_rules(const AclDraft& draft) {
  AclSnapshot snapshot;
  snapshot.groups.reserve(draft.groups.size());
  // Copying into a vector of the base type cuts off row_id.
  for (const AclGroupRow& g : draft.groups) snapshot.groups.push_back(g);
  snapshot.acls.reserve(draft.rules.size());
  for (const AclRuleRow& r : draft.rules) snapshot.acls.push_back(r);
  snapshot.channel_id = draft.base.channel_id;
  snapshot.inherit_acls = draft.inherit_acls;
  return snapshot;
}

void reset_from_snapshot(AclDraft& draft, AclSnapshot snapshot) {
  draft.rules.clear();
  draft.groups.clear();
  draft.rules.reserve(snapshot.acls.size());
  // next_row_id is not set back, so ids from before a reload match no new row. Two rules and one
  // group get 1, 2 and 3 in a new draft, and 4, 5 and 6 after a reload.
  for (const AclRule& rule : snapshot.acls) draft.rules.push_back(row_of(draft, rule));
  draft.groups.reserve(snapshot.groups.size());
  for (const AclGroup& group : snapshot.groups) {
    AclGroupRow row{group};
    row.row_id = take_row_id(draft);
    draft.groups.push_back(std::move(row));
  }
  draft.inherit_acls = snapshot.inherit_acls;
  // Has to come last: the loops above still read the snapshot that is moved from here.
  draft.base = std::move(snapshot);
}

bool is_admin_member(const AclSnapshot& snapshot, bool registered, std::uint32_t user_id,
                     std::string_view certificate_hash) {
  // user_id is consulted only for registered users; others can qualify through the certificate
  // hash alone.
  if (registered) {
    for (const AclGroup& g : snapshot.groups) {
      if (g.name == "admin" && std::find(g.add.begin(), g.add.end(), user_id) != g.add.end()) {
        return true;
      }
    }
  }
  for (const AclRule& rule : snapshot.acls) {
    if (rule.inherited || (rule.grant & permission::kWriteAcl) == 0) continue;
    if (registered && rule.user_id == user_id) return true;
    // The group must be "$" followed by exactly the hash, so a 40-character hash needs a
    // 41-character group. The empty-hash test keeps a bare "$" from matching a user without a
    // certificate.
    if (!certificate_hash.empty() && rule.group &&
        rule.group->size() == certificate_hash.size() + 1 && rule.group->starts_with('$') &&
        std::string_view(*rule.group).substr(1) == certificate_hash) {
      return true;
    }
  }
  return false;
}

}  // namespace marvek::core::admin
