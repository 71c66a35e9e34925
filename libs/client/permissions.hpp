#pragma once

// Permission questions the client asks of a connection's cached state.

#include <cstdint>

#include "session/connection/state.hpp"

namespace marvek::client::permissions {

// Whether a text may go to the channel (kind 0) or to the user's current channel (kind 1);
// false for any other kind (a direct conversation), an unknown channel or user; true without
// cached permissions; else whether the cached bits hold Write or TextMessage.
bool can_write_to(const session::connection::ConnectionState& connection, std::uint32_t kind,
                  std::uint32_t id);

}  // namespace marvek::client::permissions
