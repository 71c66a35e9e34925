#pragma once

// Command admission: every command passes here before the loop or the request handler acts on
// it. A scoped command is checked against the stamps it saw; voice commands may be rewritten.

#include <optional>

#include "session/connection/commands.hpp"
#include "session/connection/state.hpp"

namespace marvek::session::connection {

// The command to execute (the inner command of a scoped one, possibly rewritten), or nothing
// when it is refused.
std::optional<SessionCommand> admit_command(ConnectionState& state, SessionCommand&& command);

}  // namespace marvek::session::connection
