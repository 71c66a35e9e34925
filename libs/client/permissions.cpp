/*
 * Turns the numeric kind into a channel or user target for the session layer's rule, and refuses
 * other kinds without consulting the connection.
 */
#include "client/permissions.hpp"

#include "session/connection/scope_rules.hpp"

namespace marvek::client::permissions {

bool can_write_to(const session::connection::ConnectionState& connection, std::uint32_t kind,
                  std::uint32_t id) {
  namespace c = session::connection;
  if (kind == 0) return c::can_write_to(connection, c::MessageTarget{c::ChannelTarget{id}});
  if (kind == 1) return c::can_write_to(connection, c::MessageTarget{c::UserTarget{id}});
  return false;
}

}  // namespace marvek::client::permissions
