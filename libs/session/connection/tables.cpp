/*
 * Tests needed permission bits against the cached ones.
 */
#include "session/connection/tables.hpp"

namespace marvek::session::connection {

bool action_permitted(const ConnectionTables& tables, const PermissionRequest& request) {
  const auto it = tables.permissions.find(request.channel_id);
  if (it == tables.permissions.end()) return true;
  // Cached 0x2 against a needed 0x3 leaves 0x2, so a partial grant is refused.
  return (it->second & request.permissions) == request.permissions;
}

}  // namespace marvek::session::connection
