#pragma once

// Extension messages from the server (frame types 0x4E00 to 0x4EFF) that the reply router did
// not consume: the server-event handler hands them here once the server has sent its Hello.

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "session/connection/error.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/connection/state.hpp"

namespace marvek::session::connection {

boost::asio::awaitable<Result<void, ConnectionError>> handle_extension_message(
    ConnectionState& state, const ControlFrame& frame);

// Puts a retried conversation send at the back of the send queue, marked as a resend.
void queue_conversation_resend(ConnectionState& state, const QueuedChatSend& send);

}  // namespace marvek::session::connection
