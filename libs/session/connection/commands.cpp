/*
 * Boxes a command together with its scope snapshot and reads a preview message's local id through
 * effective(), so that wrapping the message does not hide the id.
 */
#include "session/connection/commands.hpp"

namespace marvek::session::connection {

SessionCommand scoped(ScopeSnapshot snapshot, SessionCommand inner) {
  return command::Scoped{std::move(snapshot), std::make_unique<SessionCommand>(std::move(inner))};
}

std::optional<std::uint64_t> request_client_id(const SessionCommand& command) noexcept {
  if (const auto* preview = std::get_if<command::SendPreviewMessage>(&command.effective().value)) {
    return preview->local_id;
  }
  return std::nullopt;
}

}  // namespace marvek::session::connection
