/*
 * Holds an outgoing chat message as a value and builds it in one step, so that a message made this
 * way has both its conversation and its own id.
 */
#pragma once

// An outgoing chat message waiting in the connection's queue.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/random.hpp"

namespace marvek::session::connection {

template <class Reference>
struct ChatSend {
  std::string text;
  std::array<std::uint8_t, 16> conversation_id{};
  Reference reference;
  std::array<std::uint8_t, 16> message_id{};  // random UUID version 4
};

template <class Reference>
std::optional<ChatSend<Reference>> new_chat_send(
    const std::optional<std::array<std::uint8_t, 16>>& conversation_id, Reference reference,
    std::string_view text) {
  // Without a conversation there is nothing to send to, so the caller gets an empty result and no
  // message id is drawn.
  if (!conversation_id) return std::nullopt;
  return ChatSend<Reference>{std::string(text), *conversation_id, std::move(reference),
                             random_uuid_v4_or_abort()};
}

}  // namespace marvek::session::connection
