#include "session/connection/events.hpp"

namespace marvek::session::connection {

std::uint32_t e2ee_inner_value(const event::e2ee::Variant& inner) noexcept {
  if (const auto* message = std::get_if<event::e2ee::EncryptedMessage>(&inner)) {
    return message->message.kind;
  }
  // ConversationStatus is 12, then 14 onwards for the variants after the message.
  return inner.index() == 0 ? 12 : 12 + static_cast<std::uint32_t>(inner.index());
}

}  // namespace marvek::session::connection
