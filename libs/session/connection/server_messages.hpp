#pragma once

// The server-event handler: applies every control frame the server sends to the connection
// state, queues the answers the protocol requires on `state.outgoing` and reports what changed as
// session events. It never writes to the socket.

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "session/connection/error.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/connection/state.hpp"

namespace marvek::session::connection {

// Fails only when an event cannot be delivered or the server broke the protocol.
boost::asio::awaitable<Result<void, ConnectionError>> handle_server_message(
    ConnectionState& state, const ControlFrame& frame);

}  // namespace marvek::session::connection
