/*
 * Explains why an action prepared earlier can no longer be carried out, by comparing the authority
 * recorded for it with the present tables. The checks run from the widest change to the narrowest,
 * and the first that applies gives the text.
 */
#include "session/connection/stale_actions.hpp"

#include <algorithm>
#include <string_view>

#include "session/connection/lookups.hpp"

namespace marvek::session::connection {

std::optional<StaleActionExplanation> explain_stale_action(const ConnectionTables& tables,
                                                           const ActionAuthority& authority,
                                                           const PreparedAction& action,
                                                           const PermissionRequest& request) {
  if (!action.kind) return std::nullopt;
  const auto explain = [&](std::string_view text) {
    return StaleActionExplanation{action.id, *action.kind, std::string(text)};
  };
  if (tables.own_session != authority.session) {
    return explain("The original connection's user session changed.");
  }
  const UserRecord* self = user_by_session(authority.session, tables.users);
  // The session number alone is not enough, as it can be given to someone else; the stamp tells
  // the two apart.
  if (!self || self->stamp != authority.presence_stamp) {
    return explain("The original connection's user presence changed.");
  }
  // The action's channel must have been covered, still exist and carry the same stamp. A new
  // channel under the old id fails on the stamp.
  const bool covered = std::any_of(
      authority.channels.begin(), authority.channels.end(), [&](const CoveredChannel& c) {
        if (c.channel_id != action.channel_id) return false;
        const auto it = tables.channels.find(c.channel_id);
        return it != tables.channels.end() && it->second.stamp == c.stamp;
      });
  if (!covered)
    return explain("The original channel was replaced or was not covered by this action.");
  // Permission still holds here, so the text asks to reopen and does not claim that the right was
  // lost.
  if (action_permitted(tables, request)) {
    return explain(
        "The original action authority changed. Reopen permissions on the intended channel.");
  }
  return explain("You no longer have permission to edit this channel.");
}

}  // namespace marvek::session::connection
