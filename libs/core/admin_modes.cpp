// The simple access modes: fixed access-table entries that the editor offers as channel types,
// recognised from and written into a draft's rules.

#include <algorithm>

#include "core/admin.hpp"

namespace marvek::core::admin {

using access::AccessEntry;
using access::AccessTable;
using access::Everyone;
using access::Group;
using access::kSimpleBits;

namespace {

// Entries must be listed in the order their subjects sort in, since match_access_mode compares
// them element by element with a sorted table. Open and Password have no entries; what sets
// Password apart is a password rule kept outside the table.
AccessTable all_mode_entries(AccessMode mode) {
  switch (mode) {
    case AccessMode::MembersOnly:
      return {AccessEntry{Everyone{}, 0, access::kSimpleBitsNoTraverse},
              AccessEntry{Group{"auth"}, kSimpleBits, 0}};
    case AccessMode::Announcements:
      return {AccessEntry{Everyone{}, 0, access::kSpeakBits},
              AccessEntry{Group{"admin"}, access::kSpeakBits, 0}};
    case AccessMode::Private:
      return {AccessEntry{Everyone{}, 0, kSimpleBits}, AccessEntry{Group{"admin"}, kSimpleBits, 0}};
    case AccessMode::Open:
    case AccessMode::Password:
    case AccessMode::Custom:
      break;
  }
  return {};
}

}  // namespace

// Cuts the entries down to the bits in held. Writing and matching both come through here and need
// the same mask, or a mode just set might not be recognised.
AccessTable mode_entries(AccessMode mode, std::uint32_t held) {
  AccessTable entries = all_mode_entries(mode);
  for (AccessEntry& e : entries) {
    e.allow &= held;
    e.deny &= held;
  }
  return entries;
}

// Replaces the simple bits and leaves other permissions as they are. Announcements ends with the
// speak bits denied to Everyone and allowed to "admin", within held; Open and Password just clear
// the simple bits.
void apply_mode_to_table(AccessTable& table, AccessMode mode, std::uint32_t held) {
  for (AccessEntry& e : table) {
    e.allow &= ~kSimpleBits;
    e.deny &= ~kSimpleBits;
  }
  for (const AccessEntry& m : mode_entries(mode, held)) {
    AccessEntry& e = access::find_entry(table, m.subject);
    e.allow |= m.allow;
    e.deny |= m.deny;
  }
}

AccessMode match_access_mode(const AccessTable& table, bool has_password, std::uint32_t held) {
  AccessTable simple;
  for (const AccessEntry& e : table) {
    // Entries without simple bits are left out, so unrelated permissions don't turn a mode into
    // Custom.
    if (((e.allow | e.deny) & kSimpleBits) != 0) {
      simple.push_back(AccessEntry{e.subject, e.allow & kSimpleBits, e.deny & kSimpleBits});
    }
  }
  std::sort(simple.begin(), simple.end(),
            [](const AccessEntry& a, const AccessEntry& b) { return a.subject < b.subject; });
  for (AccessMode mode : {AccessMode::Open, AccessMode::MembersOnly, AccessMode::Password,
                          AccessMode::Announcements, AccessMode::Private}) {
    // With a password just Password is tried, without one just the others. An empty table is
    // therefore Password in the first case and Open in the second.
    if ((mode == AccessMode::Password) != has_password) continue;
    if (mode_entries(mode, held) == simple) return mode;
  }
  return AccessMode::Custom;
}

// Returns nothing if the rules can't be expressed as a table. Inherited rules and the password's
// own rules are left out.
std::optional<AccessTable> collect_rules(const AclDraft& draft) {
  std::vector<const AclRule*> rules;
  rules.reserve(draft.rules.size());
  for (const AclRuleRow& r : draft.rules) {
    if (!r.inherited && !is_password_rule(r) && !is_everyone_deny_rule(r)) rules.push_back(&r);
  }
  return access::collect_table(std::span<const AclRule* const>(rules));
}

AccessMode current_access_mode(const AclDraft& draft) {
  const std::optional<AccessTable> table = collect_rules(draft);
  if (!table) return AccessMode::Custom;
  return match_access_mode(*table, has_password_rule(draft), draft.base.held_permissions);
}

// Swaps the local rules for the table's, in the order inherited, table, password. The limit is
// checked before row ids are taken or rules replaced, so a failure here leaves the draft as it
// was.
Result<void, AdminError> replace_simple_rules(AclDraft& draft, const AccessTable& table) {
  std::vector<AclRule> fresh = access::table_rules(table);
  std::vector<AclRuleRow> inherited;
  std::vector<AclRuleRow> password;
  for (const AclRuleRow& r : draft.rules) {
    if (r.inherited) {
      inherited.push_back(r);
    } else if (is_password_rule(r) || is_everyone_deny_rule(r)) {
      password.push_back(r);
    }
  }
  if (inherited.size() + password.size() + fresh.size() > kMaxRules) {
    return fail(AdminError::too_many_rules());
  }
  std::vector<AclRuleRow> rules = std::move(inherited);
  rules.reserve(rules.size() + fresh.size() + password.size());
  for (AclRule& rule : fresh) {
    AclRuleRow row{std::move(rule)};
    row.row_id = take_row_id(draft);
    rules.push_back(std::move(row));
  }
  for (AclRuleRow& row : password) rules.push_back(std::move(row));
  draft.rules = std::move(rules);
  return {};
}

Result<void, AdminError> set_access_mode(AclDraft& draft, AccessMode mode,
                                         std::string_view password) {
  // "Custom" names rules the simple modes cannot show; choosing it leaves them for hand editing.
  if (mode == AccessMode::Custom) return {};
  // Collected before the password is touched, so that refusing advanced rules leaves the draft
  // unchanged.
  std::optional<AccessTable> table = collect_rules(draft);
  if (!table) return fail(AdminError::advanced_rules());
  if (mode != AccessMode::Password) {
    MARVEK_TRY_VOID(set_password(draft, {}));
  } else if (!password.empty()) {
    MARVEK_TRY_VOID(set_password(draft, password));
  } else if (!has_password_rule(draft)) {
    // In Password mode an empty password means keeping the present one, so there must be one.
    return fail(AdminError::password_missing());
  }
  apply_mode_to_table(*table, mode, draft.base.held_permissions);
  return replace_simple_rules(draft, *table);
}

// Starts from an empty draft, so Password mode with an empty password fails.
Result<AclSnapshot, AdminError> new_channel_acl(AccessMode mode, std::string_view password) {
  AclDraft draft =
      new_draft(AclSnapshot{.groups = {}, .acls = {}, .channel_id = 0, .inherit_acls = true});
  MARVEK_TRY_VOID(set_access_mode(draft, mode, password));
  return snapshot_rules(draft);
}

}  // namespace marvek::core::admin
