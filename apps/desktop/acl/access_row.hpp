// Effective permissions of one subject in one channel: the walk from the root down over each
// channel's own rules, keeping for every permission bit what decided it. The access table, the
// access check and the effect summary all evaluate through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "acl/membership.hpp"
#include "core/access.hpp"
#include "core/admin.hpp"

namespace marvek::acl_editor {

// A group subject is evaluated as this account, which no real account has, added to the group.
inline constexpr std::uint32_t kGroupProbe = std::numeric_limits<std::uint32_t>::max();
// Traverse, Enter, Speak, Whisper, Text message and Listen.
inline constexpr std::uint32_t kDefaultPermissions = 0xB0E;
// The named permission bits, in table order.
inline constexpr std::array<std::uint32_t, 17> kPermissionBits = {
    0x1,   0x2,   0x4,   0x8,     0x10,    0x20,    0x40,    0x80,    0x100,
    0x200, 0x400, 0x800, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000};

enum class SourceKind : std::uint8_t { Default, Rule, WriteAcl, SuperUser, TraverseDenied };

// Why one bit has its value: for `Rule` the rule at `rule` of channel `channel`'s node, for
// `TraverseDenied` the channel the walk could not pass.
struct PermissionSlot {
  SourceKind kind = SourceKind::Default;
  std::uint32_t channel = 0;
  std::uint64_t rule = 0;
  friend bool operator==(const PermissionSlot&, const PermissionSlot&) = default;
};
using PermissionSlots = std::array<PermissionSlot, kPermissionBits.size()>;

// A channel's own rules in list order and whether the parent's rules reach it.
struct PermissionNode {
  std::vector<core::admin::AclRule> rules;
  bool inherit = true;
};
// The channels the walk can read: their parents and groups (for the membership checks) and
// their rules.
struct PermissionTree {
  ChannelTable channels;
  std::map<std::uint32_t, PermissionNode> nodes;
};

// Inserts the node of channel `id`'s list: its rules without the inherited ones, the groups it
// sets (an inherited group it leaves untouched is left out).
void add_tree_node(PermissionTree& tree, std::uint32_t id, const core::admin::AclSnapshot& acl,
                   std::optional<std::uint32_t> parent);

// Makes a group subject's probe account a member of the group wherever a node defines it, and
// defines the group in `edited` when that node does not. Other subjects change nothing.
void add_group_probe(PermissionTree& tree, std::uint32_t edited,
                     const core::access::AclSubject& subject);

// The edited channel alone, while the ancestors' lists are not known: the draft's rules in list
// order, its inherited rows applying here while the draft inherits and nowhere otherwise; its
// groups with their inherited members folded in; no parent. Includes the group probe.
PermissionTree draft_tree(const core::admin::AclDraft& draft, std::uint32_t channel,
                          const core::access::AclSubject& subject);

// The user a table row stands for, in `channel`: Everyone unregistered, a group the probe
// account, a person that account; no tokens, no certificate.
MembershipSubject representative(const core::access::AclSubject& subject, std::uint32_t channel);

// The subject's granted bits in `channel`, filling one slot per bit of kPermissionBits.
std::uint32_t access_row(const PermissionTree& tree, const MembershipSubject& subject,
                         std::uint32_t channel, PermissionSlots& slots);
std::uint32_t row_bits(const PermissionTree& tree, const MembershipSubject& subject,
                       std::uint32_t channel);

}  // namespace marvek::acl_editor
