#pragma once

// The server connection's side of ACL editing: a received Mumble ACL message as the editor's
// snapshot, a snapshot to be saved as the ACL message, and the query for a channel's ACL.

#include <cstdint>

#include "core/acl.hpp"
#include "session/connection/records.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

// Fields the server leaves out take the Mumble protocol's defaults: the ACL and its groups
// inherit, rules apply here and in sub-channels, masks are empty, nothing is inherited.
// `held` is what the sending server keeps of the permission bits (`held_permissions`).
core::admin::AclSnapshot acl_snapshot(const proto::Acl& message,
                                      std::uint32_t held = core::admin::kEveryPermission);

// The snapshot of an ACL as the connection reports it, with the bits its server keeps.
core::admin::AclSnapshot acl_snapshot(const AclReport& report);

// The permission bits a server of the version (the 64-bit form, 0 while unknown) keeps: all but
// Listen before 1.4, all when the version is unknown.
std::uint32_t held_permissions(std::uint64_t server_version);

// The ACL message that saves the snapshot as the channel's own: only what the channel sets
// itself travels. The server stores every rule it is sent as a local one, so inherited rules
// stay behind, and so do inherited groups the channel leaves untouched and inherited members,
// which the server works out itself.
proto::Acl acl_message(const core::admin::AclSnapshot& snapshot);

// The query that asks the server for a channel's ACL.
proto::Acl acl_query(std::uint32_t channel_id);

}  // namespace marvek::session::connection
