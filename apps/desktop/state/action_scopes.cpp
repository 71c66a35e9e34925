/*
 * Turns the records an origin captured into the scope that binds commands, and holds that scope
 * through a guard for the lifetime of an OriginScope. The guard is keyed by the origin's server
 * and generation.
 */
#include "state/action_scopes.hpp"

#include "state/desktop.hpp"

namespace marvek::desktop::state {

client::native::ActionScope origin_action_scope(const ActionOrigin& origin) {
  client::native::ActionScope scope;
  scope.actor_session = origin.own_session;
  scope.actor_authority = origin.own_stamp;
  scope.allowed_users = origin.users;
  scope.allowed_channels = origin.channels;
  scope.allowed_conversations.assign(origin.conversations.begin(), origin.conversations.end());
  return scope;
}

OriginScope::OriginScope(const Desktop& desktop, const ActionOrigin& origin) {
  // Leaves the guard empty, so destroying the object then releases nothing.
  if (!desktop.client_handle || !desktop.client_handle->runtime()) return;
  guard_.emplace(*desktop.client_handle->runtime(), origin.server_id, origin.generation,
                 origin_action_scope(origin));
}

}  // namespace marvek::desktop::state
