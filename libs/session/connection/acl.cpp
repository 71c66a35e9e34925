/*
 * Converts ACLs between the Mumble message and the snapshot an editor works on. Incoming data,
 * whether a message or a connection's report, goes through one conversion that fills unset
 * optional fields; the way back leaves out what the channel merely inherits. The functions keep no
 * state and send nothing themselves.
 */
#include "session/connection/acl.hpp"

#include "session/connection/versions.hpp"

namespace marvek::session::connection {

using core::admin::AclGroup;
using core::admin::AclRule;
using core::admin::AclSnapshot;

std::uint32_t held_permissions(std::uint64_t server_version) {
  // Zero means unknown but also compares below 1.4, so it is ruled out first and keeps every bit.
  if (server_version != 0 && server_version < kVersion140) {
    return core::admin::kEveryPermission & ~core::admin::kListenPermission;
  }
  return core::admin::kEveryPermission;
}

AclSnapshot acl_snapshot(const AclReport& report) {
  // Rebuilds a message so that both overloads share one set of defaults. Flags already set in the
  // report pass through as they are.
  proto::Acl message;
  message.channel_id = report.channel;
  message.inherit_acls = report.inherit_acls;
  message.groups = report.groups;
  message.acls = report.entries;
  return acl_snapshot(message, report.held_permissions);
}

AclSnapshot acl_snapshot(const proto::Acl& message, std::uint32_t held) {
  AclSnapshot snapshot;
  snapshot.held_permissions = held;
  snapshot.channel_id = message.channel_id;
  snapshot.inherit_acls = message.inherit_acls.value_or(true);
  snapshot.groups.reserve(message.groups.size());
  for (const proto::ChanGroup& g : message.groups) {
    AclGroup group;
    group.name = g.name;
    group.add = g.add;
    group.remove = g.remove;
    group.inherited_members = g.inherited_members;
    group.inherited = g.inherited.value_or(false);
    group.inherit = g.inherit.value_or(true);
    group.inheritable = g.inheritable.value_or(true);
    snapshot.groups.push_back(std::move(group));
  }
  snapshot.acls.reserve(message.acls.size());
  for (const proto::ChanAcl& a : message.acls) {
    AclRule rule;
    rule.group = a.group;
    rule.user_id = a.user_id;
    rule.grant = a.grant.value_or(0);
    rule.deny = a.deny.value_or(0);
    rule.apply_here = a.apply_here.value_or(true);
    rule.apply_subs = a.apply_subs.value_or(true);
    rule.inherited = a.inherited.value_or(false);
    snapshot.acls.push_back(std::move(rule));
  }
  return snapshot;
}

proto::Acl acl_message(const AclSnapshot& snapshot) {
  proto::Acl message;
  message.channel_id = snapshot.channel_id;
  message.inherit_acls = snapshot.inherit_acls;
  for (const AclGroup& g : snapshot.groups) {
    // Inherited groups the channel has changed do go out, for example one with a member in its
    // remove list. Their inherited_members are not copied.
    if (core::admin::is_untouched_inherited(g)) continue;
    proto::ChanGroup group;
    group.name = g.name;
    group.inherited = g.inherited;
    group.inherit = g.inherit;
    group.inheritable = g.inheritable;
    group.add = g.add;
    group.remove = g.remove;
    message.groups.push_back(std::move(group));
  }
  for (const AclRule& r : snapshot.acls) {
    if (r.inherited) continue;
    proto::ChanAcl rule;
    rule.apply_here = r.apply_here;
    rule.apply_subs = r.apply_subs;
    rule.inherited = false;
    // A rule names a user or a group expression, never both.
    if (r.user_id) {
      rule.user_id = r.user_id;
    } else {
      // With neither user nor group in the snapshot, the rule goes out with an empty group name,
      // so each rule sent has one of the two set.
      rule.group = r.group.value_or(std::string());
    }
    rule.grant = r.grant;
    rule.deny = r.deny;
    message.acls.push_back(std::move(rule));
  }
  return message;
}

proto::Acl acl_query(std::uint32_t channel_id) {
  proto::Acl query;
  query.channel_id = channel_id;
  query.query = true;
  return query;
}

}  // namespace marvek::session::connection
