#pragma once

// The server connection's side of ACL editing: a received Mumble ACL message as the editor's
// snapshot, a snapshot to be saved as the ACL message, and the query for a channel's ACL.

#include <cstdint>

#include "core/acl.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

// Fields the server leaves out take the Mumble protocol's defaults: the ACL and its groups
// inherit, rules apply here and in sub-channels, masks are empty, nothing is inherited.
core::admin::AclSnapshot acl_snapshot(const proto::Acl& message);

// The ACL message that saves the snapshot as the channel's own: only what the channel sets
// itself travels. The server stores every rule it is sent as a local one, so inherited rules
// stay behind, and so do inherited groups the channel leaves untouched and inherited members,
// which the server works out itself.
proto::Acl acl_message(const core::admin::AclSnapshot& snapshot);

// The query that asks the server for a channel's ACL.
proto::Acl acl_query(std::uint32_t channel_id);

}  // namespace marvek::session::connection
