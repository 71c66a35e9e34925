#pragma once

// The access table: simple rule lists shown as one row per subject (everyone, a group, a
// registered person) with the permissions allowed and denied to it, and turned back into rules
// without changing their effect. Also the English texts of group expressions and permission
// denials, and the channel records from which the editor evaluates effective permissions.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/acl.hpp"

namespace marvek::core::access {

// The rule subjects. Their order (kind first, then group names byte-wise, persons by id) is the
// one the table is sorted and written back in.
struct Everyone {
  friend auto operator<=>(const Everyone&, const Everyone&) = default;
};
struct Group {
  std::string name;
  friend auto operator<=>(const Group&, const Group&) = default;
};
struct Person {
  std::uint32_t user_id = 0;
  friend auto operator<=>(const Person&, const Person&) = default;
};
using AclSubject = std::variant<Everyone, Group, Person>;

struct AccessEntry {
  AclSubject subject;
  std::uint32_t allow = 0;
  std::uint32_t deny = 0;
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

// Entries with distinct subjects; tables are small, so a list searched linearly serves.
using AccessTable = std::vector<AccessEntry>;

// The bits that the simple access modes control (Traverse, Enter, Speak, Whisper, Text message,
// Listen), the same without Traverse, and Speak with Whisper.
inline constexpr std::uint32_t kSimpleBits = 0xB0E;
inline constexpr std::uint32_t kSimpleBitsNoTraverse = 0xB0C;
inline constexpr std::uint32_t kSpeakBits = 0x108;
// Kick, Ban, Register user, Register self, Reset user content: server-wide, so a rule that does
// not reach sub-channels may still carry them in a table.
inline constexpr std::uint32_t kServerWideBits = 0x1F0000;

// The subject a rule addresses, or nothing for the expressions a table cannot show (tokens,
// certificate hashes, "~" and "!" forms, the built-in context groups).
std::optional<AclSubject> rule_subject(const admin::AclRule& rule);

// The entry of the subject, appended with empty masks when the table has none.
AccessEntry& find_entry(AccessTable& table, const AclSubject& subject);

// The table of the rules, in the order their subjects first appear; nothing when the rules cannot
// be written back from a table without changing their effect.
std::optional<AccessTable> collect_table(std::span<const admin::AclRule> rules);
std::optional<AccessTable> collect_table(std::span<const admin::AclRule* const> rules);

// The rules of a table: everyone, then group denials, then group grants, then persons; all apply
// here and in sub-channels, and rules with empty masks are left out.
std::vector<admin::AclRule> table_rules(AccessTable table);

// The inherited rules folded in order (a later rule overrides an earlier one bit by bit), sorted
// by subject.
AccessTable inherited_table(std::span<const admin::AclRule> rules);

// One channel of a chain, for evaluating effective permissions.
struct NodeRule {
  std::string group;  // empty for a user rule
  std::optional<std::uint32_t> user_id;
  std::uint32_t grant = 0;
  std::uint32_t deny = 0;
  bool apply_here = true;
  bool apply_subs = true;
  friend bool operator==(const NodeRule&, const NodeRule&) = default;
};

struct NodeGroup {
  std::set<std::uint32_t> add;
  std::set<std::uint32_t> remove;
  bool inherit = true;
  bool inheritable = true;
  friend bool operator==(const NodeGroup&, const NodeGroup&) = default;
};

struct ChannelAclNode {
  std::vector<NodeRule> rules;  // evaluation order
  std::optional<std::uint32_t> parent;
  std::map<std::string, NodeGroup> groups;
  bool inherit_acls = true;
  friend bool operator==(const ChannelAclNode&, const ChannelAclNode&) = default;
};

// The channel's own rules and the groups it defines or changes, linked to its parent.
ChannelAclNode channel_node(const admin::AclSnapshot& snapshot, bool has_parent,
                            std::uint32_t parent);

// A node that needs no parent: every rule (inherited ones scoped as the channel sees them) and
// every group with its complete member set.
ChannelAclNode access_model(const admin::AclSnapshot& snapshot);

// Plain English for a group expression: "everyone", "members of @x", "everyone except …".
std::string describe_group(std::string_view expression);

// "a", "a and b", "a, b and c".
std::string join_names(std::span<const std::string> names, std::string_view conjunction);

// The text shown for a server's permission denial, by its deny type, the permission it names and
// the user name it reports.
std::string denial_text(bool has_type, std::uint32_t deny_type, bool has_permission,
                        std::uint32_t permission, std::optional<std::string_view> name);

}  // namespace marvek::core::access
