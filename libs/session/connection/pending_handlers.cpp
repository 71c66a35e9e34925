// Placeholders for the handlers that are still being written, so the connection loop links and
// runs. Each block goes away when its real handler lands.

#include "session/connection/server_messages.hpp"

namespace marvek::session::connection {

// --- server messages (placeholder) ---
boost::asio::awaitable<Result<void, ConnectionError>> handle_server_message(
    ConnectionState& /*state*/, const ControlFrame& /*frame*/) {
  co_return Result<void, ConnectionError>{};
}
// --- end server messages ---

}  // namespace marvek::session::connection
