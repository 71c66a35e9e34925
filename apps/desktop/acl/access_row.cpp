#include "acl/access_row.hpp"

#include <string>
#include <variant>

namespace marvek::acl_editor {

namespace {

namespace access = core::access;
namespace admin = core::admin;

// Lacks 0x8 and 0x100, just as the bits that kWriteAcl brings do.
constexpr std::uint32_t kSuperUserBits = 0x1F0EF7;
constexpr std::uint32_t kServerWide = 0x1F0000;
// A rule's grant never sets the server-wide bits outside the root, nor bit 0x8000000.
constexpr std::uint32_t kGrantFilter = 0xF7E0FFFF;
constexpr std::uint32_t kTraverse = 0x2;
constexpr std::uint32_t kWriteAcl = 0x1;

void set_slots(PermissionSlots& slots, std::uint32_t mask, const PermissionSlot& slot) {
  for (std::size_t b = 0; b < kPermissionBits.size(); ++b) {
    if ((mask & kPermissionBits[b]) != 0) slots[b] = slot;
  }
}

ChannelGroup channel_group(const admin::AclGroup& group) {
  ChannelGroup g;
  g.add.insert(group.add.begin(), group.add.end());
  g.remove.insert(group.remove.begin(), group.remove.end());
  g.inherit = group.inherit;
  g.inheritable = group.inheritable;
  return g;
}

}  // namespace

void add_tree_node(PermissionTree& tree, std::uint32_t id, const admin::AclSnapshot& acl,
                   std::optional<std::uint32_t> parent) {
  // An entry already present for `id` is replaced as a whole, so adding a channel again leaves
  // nothing of its former groups or rules.
  ChannelEntry& entry = tree.channels[id];
  entry = ChannelEntry{};
  entry.parent = parent;
  for (const admin::AclGroup& group : acl.groups) {
    if (admin::is_untouched_inherited(group)) continue;
    entry.groups[group.name] = channel_group(group);
  }
  PermissionNode& node = tree.nodes[id];
  node = PermissionNode{};
  node.inherit = acl.inherit_acls;
  for (const admin::AclRule& rule : acl.acls) {
    if (!rule.inherited) node.rules.push_back(rule);  // the ancestor's own node holds it
  }
}

void add_group_probe(PermissionTree& tree, std::uint32_t edited,
                     const access::AclSubject& subject) {
  const auto* group = std::get_if<access::Group>(&subject);
  if (group == nullptr) return;
  for (auto& [id, entry] : tree.channels) {
    if (const auto found = entry.groups.find(group->name); found != entry.groups.end()) {
      found->second.add.insert(kGroupProbe);
    }
  }
  // Creates the group here when the channel lacks it, so that a rule naming it can match before
  // anyone has been added. The probe must not be in `remove` as well.
  ChannelGroup& here = tree.channels[edited].groups.try_emplace(group->name).first->second;
  here.add.insert(kGroupProbe);
  here.remove.erase(kGroupProbe);
}

PermissionTree draft_tree(const admin::AclDraft& draft, std::uint32_t channel,
                          const access::AclSubject& subject) {
  PermissionTree tree;
  ChannelEntry& entry = tree.channels[channel];
  // Folds the membership into one flat set. With add {5}, inherited members {7, 9} and remove {7},
  // the result is {5, 9}; removal has to come after both inserts. `inherit` is then off because no
  // parent is in this tree.
  for (const admin::AclGroupRow& group : draft.groups) {
    ChannelGroup& g = entry.groups[group.name];
    g.add.insert(group.add.begin(), group.add.end());
    // The parents' members as the server reported them stand for the parent chain.
    if (group.inherit) g.add.insert(group.inherited_members.begin(), group.inherited_members.end());
    g.remove.insert(group.remove.begin(), group.remove.end());
    for (const std::uint32_t removed : group.remove) g.add.erase(removed);
    g.inherit = false;
    g.inheritable = group.inheritable;
  }
  PermissionNode& node = tree.nodes[channel];
  node.inherit = draft.inherit_acls;
  node.rules.reserve(draft.rules.size());
  for (const admin::AclRuleRow& row : draft.rules) {
    admin::AclRule rule = row;
    if (rule.inherited) {
      // The parent's rule reaches here exactly while the draft inherits.
      rule.apply_here = draft.inherit_acls;
      rule.apply_subs = false;
    }
    node.rules.push_back(std::move(rule));  // same positions as the draft's rows
  }
  add_group_probe(tree, channel, subject);
  return tree;
}

// A subject that is neither a group nor a person keeps account_id unset, which differs from 0, the
// super user's account.
MembershipSubject representative(const access::AclSubject& subject, std::uint32_t channel) {
  MembershipSubject who;
  who.channel = channel;
  if (std::holds_alternative<access::Group>(subject)) who.account_id = kGroupProbe;
  if (const auto* person = std::get_if<access::Person>(&subject)) who.account_id = person->user_id;
  return who;
}

// Slots are not cleared on entry, so pass them value-initialised: an empty chain returns 0 and
// leaves them as they are.
std::uint32_t access_row(const PermissionTree& tree, const MembershipSubject& subject,
                         std::uint32_t channel, PermissionSlots& slots) {
  if (subject.account_id == 0u) {
    slots.fill({SourceKind::SuperUser, 0, 0});
    return kSuperUserBits;
  }
  const std::vector<std::uint32_t> chain = channel_chain(tree.channels, channel);
  if (chain.empty()) return 0;
  std::uint32_t granted = kDefaultPermissions;
  bool traverse = true, write = false;
  for (const std::uint32_t ch : chain) {
    const auto node = tree.nodes.find(ch);
    if (node == tree.nodes.end()) break;
    // Drops what the ancestors granted and its sources, but not `traverse` and `write`, which
    // carry on down the chain.
    if (!node->second.inherit) {
      slots.fill({});
      granted = kDefaultPermissions;
    }
    const bool here = ch == channel;
    const std::vector<admin::AclRule>& rules = node->second.rules;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const admin::AclRule& rule = rules[i];
      const bool full = here ? rule.apply_here : rule.apply_subs;
      // A parent's rule for that channel alone only opens or closes the way.
      if (!full && (here || !rule.apply_here)) continue;
      const bool matched = rule.user_id ? subject.account_id == rule.user_id
                           : rule.group
                               ? is_group_member(tree.channels, channel, ch, *rule.group, subject)
                               : false;
      if (!matched) continue;
      // Within one rule deny beats grant; between rules the later one wins.
      if ((rule.deny & kTraverse) != 0) {
        traverse = false;
      } else if ((rule.grant & kTraverse) != 0) {
        traverse = true;
      }
      if (!full) continue;
      if ((rule.deny & kWriteAcl) != 0) {
        write = false;
      } else if ((rule.grant & kWriteAcl) != 0) {
        write = true;
      }
      // Server-wide bits can be granted only when the root itself is evaluated, since kGrantFilter
      // takes them out below.
      if (channel == 0 && ch == 0) {
        set_slots(slots, rule.grant & kServerWide, {SourceKind::Rule, 0, i});
        granted |= rule.grant & kServerWide;
      }
      const std::uint32_t grant = rule.grant & kGrantFilter;
      set_slots(slots, grant | rule.deny, {SourceKind::Rule, ch, i});
      granted = (granted | grant) & ~rule.deny;
    }
    // Checked after the channel's whole list, so a later rule there can open the way again. Write
    // access also lets the walk pass.
    if (!traverse && !write) {
      slots.fill({SourceKind::TraverseDenied, ch, 0});
      return 0;
    }
  }
  // Only bits not yet granted get the new source. In a channel other than the root, 0xB07 gains
  // 0x4F0 and becomes 0xFF7; a denied 0x8 stays denied because 0xEF6 does not contain it.
  if ((granted & kWriteAcl) != 0) {
    const std::uint32_t with_write = channel == 0 ? 0x1F0EF6 : 0xEF6;
    set_slots(slots, with_write & ~granted, {SourceKind::WriteAcl, 0, 0});
    granted |= with_write;
  }
  return granted;
}

std::uint32_t row_bits(const PermissionTree& tree, const MembershipSubject& subject,
                       std::uint32_t channel) {
  PermissionSlots slots{};
  return access_row(tree, subject, channel, slots);
}

}  // namespace marvek::acl_editor
