// Placeholders for the handlers that are still being written, so the connection loop links and
// runs. Each block goes away when its real handler lands.

#include "session/connection/admission.hpp"
#include "session/connection/requests.hpp"

namespace marvek::session::connection {

// --- user requests (placeholder) ---
boost::asio::awaitable<Result<void, ConnectionError>> handle_user_request(
    ConnectionState& /*state*/, SessionCommand&& /*command*/) {
  co_return Result<void, ConnectionError>{};
}
// --- end user requests ---

// --- admission (placeholder) ---
std::optional<SessionCommand> admit_command(ConnectionState& /*state*/, SessionCommand&& command) {
  if (auto* scoped = std::get_if<command::Scoped>(&command.value)) {
    if (!scoped->inner) return std::nullopt;
    return std::move(*scoped->inner);
  }
  return std::move(command);
}
// --- end admission ---

}  // namespace marvek::session::connection
