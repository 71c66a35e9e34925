#pragma once

// The request handler: carries out one admitted session command by appending control frames to
// `state.outgoing` and emitting events. It never waits for the server's answer.

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/error.hpp"
#include "session/connection/state.hpp"

namespace marvek::session::connection {

// Fails only when an event cannot be delivered. The command is taken by reference (pass a named
// value, moved): see ARCHITECTURE.md on temporaries inside co_await.
boost::asio::awaitable<Result<void, ConnectionError>> handle_user_request(ConnectionState& state,
                                                                          SessionCommand&& command);

}  // namespace marvek::session::connection
