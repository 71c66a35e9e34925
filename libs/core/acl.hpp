#pragma once

// One channel's ACL in the Mumble ACL model, as the editor, the access table and the permission
// texts see it: rules in evaluation order and groups with their local member changes. The
// records carry the fields of the Mumble `ChanAcl`, `ChanGroup` and `Acl` messages under the same
// names, with the optional flags and masks held as plain values.

#include <boost/describe.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::core::admin {

// The Mumble permission bits that this system names.
namespace permission {
inline constexpr std::uint32_t kWriteAcl = 0x1;
inline constexpr std::uint32_t kTraverse = 0x2;
inline constexpr std::uint32_t kEnter = 0x4;
inline constexpr std::uint32_t kSpeak = 0x8;
inline constexpr std::uint32_t kMuteDeafen = 0x10;
inline constexpr std::uint32_t kMove = 0x20;
inline constexpr std::uint32_t kMakeChannel = 0x40;
inline constexpr std::uint32_t kLinkChannel = 0x80;
inline constexpr std::uint32_t kWhisper = 0x100;
inline constexpr std::uint32_t kTextMessage = 0x200;
inline constexpr std::uint32_t kMakeTemporary = 0x400;
inline constexpr std::uint32_t kListen = 0x800;
inline constexpr std::uint32_t kKick = 0x10000;
inline constexpr std::uint32_t kBan = 0x20000;
inline constexpr std::uint32_t kRegisterUser = 0x40000;
inline constexpr std::uint32_t kRegisterSelf = 0x80000;
inline constexpr std::uint32_t kResetUserContent = 0x100000;
}  // namespace permission

// The name shown for one named permission bit; nothing for a mask that is not exactly one of the
// seventeen named bits.
std::optional<std::string_view> permission_name(std::uint32_t bit) noexcept;

// The editor's limits; a server ACL within them loads without losing anything.
inline constexpr std::size_t kMaxRules = 4096;
inline constexpr std::size_t kMaxGroups = 1024;
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxGroupMemberIds = 8192;

// Defaults are those the Mumble protocol gives to a field that is left out.
struct AclRule {
  std::optional<std::string> group;      // absent for a user rule
  std::optional<std::uint32_t> user_id;  // absent for a group rule
  std::uint32_t grant = 0;
  std::uint32_t deny = 0;
  bool apply_here = true;
  bool apply_subs = true;
  bool inherited = false;  // from an ancestor channel, read-only here
  friend bool operator==(const AclRule&, const AclRule&) = default;
};
BOOST_DESCRIBE_STRUCT(AclRule, (), (group, user_id, grant, deny, apply_here, apply_subs, inherited))

// A local rule for a group expression, or for a registered user.
inline AclRule group_rule(std::string group, std::uint32_t grant, std::uint32_t deny,
                          bool apply_subs = true) {
  AclRule rule;
  rule.group = std::move(group);
  rule.grant = grant;
  rule.deny = deny;
  rule.apply_subs = apply_subs;
  return rule;
}
inline AclRule user_rule(std::uint32_t user_id, std::uint32_t grant, std::uint32_t deny,
                         bool apply_subs = true) {
  AclRule rule;
  rule.user_id = user_id;
  rule.grant = grant;
  rule.deny = deny;
  rule.apply_subs = apply_subs;
  return rule;
}

struct AclGroup {
  std::string name;
  std::vector<std::uint32_t> add;
  std::vector<std::uint32_t> remove;
  std::vector<std::uint32_t> inherited_members;  // read-only
  bool inherited = false;                        // defined by an ancestor channel
  bool inherit = true;                           // the parent's members count here
  bool inheritable = true;                       // sub-channels may inherit the group
  friend bool operator==(const AclGroup&, const AclGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(AclGroup, (),
                      (name, add, remove, inherited_members, inherited, inherit, inheritable))

// An inherited group that the channel leaves as it is: nothing the channel sets itself.
inline bool is_untouched_inherited(const AclGroup& g) {
  return g.inherited && g.inherit && g.inheritable && g.add.empty() && g.remove.empty();
}

// Every permission bit, and Listen, which servers before 1.4 do not know and drop from the rules
// they store.
inline constexpr std::uint32_t kEveryPermission = 0xFFFF'FFFF;
inline constexpr std::uint32_t kListenPermission = 0x800;

struct AclSnapshot {
  std::vector<AclGroup> groups;
  std::vector<AclRule> acls;
  std::uint32_t channel_id = 0;
  bool inherit_acls = true;  // the parent channel's rules apply here too
  // The permission bits the server that sent the snapshot keeps in its rules; the simple modes
  // leave out the others, so that what they save comes back as sent.
  std::uint32_t held_permissions = kEveryPermission;
  friend bool operator==(const AclSnapshot&, const AclSnapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(AclSnapshot, (), (groups, acls, channel_id, inherit_acls, held_permissions))

}  // namespace marvek::core::admin
