// Placeholders for the handlers that are still being written, so the connection loop links and
// runs. Each block goes away when its real handler lands.

#include "session/connection/requests.hpp"
#include "session/connection/server_messages.hpp"

namespace marvek::session::connection {

// --- server messages (placeholder) ---
boost::asio::awaitable<Result<void, ConnectionError>> handle_server_message(
    ConnectionState& /*state*/, const ControlFrame& /*frame*/) {
  co_return Result<void, ConnectionError>{};
}
// --- end server messages ---

// --- user requests (placeholder) ---
boost::asio::awaitable<Result<void, ConnectionError>> handle_user_request(
    ConnectionState& /*state*/, SessionCommand&& /*command*/) {
  co_return Result<void, ConnectionError>{};
}
// --- end user requests ---


}  // namespace marvek::session::connection
