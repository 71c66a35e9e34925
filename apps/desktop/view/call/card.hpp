#pragma once

// The call card: one video call announced with a call link, in a conversation. It names the
// call, who posted it and the host, copies the link, and offers to join the call, to end it, or
// the compact controls of the running native call. Built afresh on every frame from the
// Desktop; it keeps nothing of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calls/identity.hpp"
#include "client/client/model.hpp"
#include "stream/link.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::view {

// Where a card stands: the conversation body for a call compared only with the own call
// (kind 0), the conversation body for a live call of a user (kind 1), a message row (kind 2).
struct CallCardLocation {
  enum class Kind : std::uint8_t { Conversation = 0, UserCall = 1, Message = 2 };
  Kind kind = Kind::Conversation;
  calls::UserCall user;                                 // kind 1
  const client::client::MessageRow* message = nullptr;  // kind 2
  std::size_t index = 0;                                // kind 2

  static CallCardLocation conversation() { return {}; }
  static CallCardLocation user_call(std::uint32_t session, std::uint64_t call_id) {
    return {Kind::UserCall, {session, call_id}, nullptr, 0};
  }
  static CallCardLocation in_message(const client::client::MessageRow& message, std::size_t index) {
    return {Kind::Message, {}, &message, index};
  }
};

enum class CallCardAction : std::uint8_t { None, Controls, End, Join };

// What the card shows, worked out from the Desktop.
struct CallCardState {
  bool ended = false;
  bool live = false;
  bool joined = false;
  std::optional<calls::LiveCall> live_call;  // the listed call a message card is live by
  CallCardAction action = CallCardAction::None;
  std::string link_text;
  std::string header;  // "{title} · {author} · {host}"
};

CallCardState call_card_state(const state::Desktop& desktop, std::size_t server_index,
                              const calls::ConversationTarget& target,
                              const CallCardLocation& location, std::string_view author_label,
                              const stream::link::CallLink& link);

// The element ids' number: the message index, all ones outside messages.
std::uint64_t call_card_index(const CallCardLocation& location);

// `server_index` must lie inside the Desktop's server list.
ui::AnyElement call_card(const state::Desktop& desktop, std::size_t server_index,
                         const calls::ConversationTarget& target, const CallCardLocation& location,
                         std::string_view author_label, const stream::link::CallLink& link,
                         ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);

// For the message row: the card of a message that announces a call ("Call: {link}"), with
// "You" as the author label of an own message; none for any other message.
std::optional<ui::AnyElement> message_call_card(const state::Desktop& desktop,
                                                std::size_t server_index, std::size_t conversation,
                                                std::size_t message, std::string_view author_label,
                                                ui::Window& window,
                                                const ui::WeakEntity<state::Desktop>& weak);

// For the notification stack's seventh place: the card of the own call (kind 0) or of another
// user's call (kind 1) that the message list does not show; none when there is no such call.
std::optional<ui::AnyElement> stack_call_card_element(const state::Desktop& desktop,
                                                      std::size_t server_index,
                                                      std::size_t conversation, ui::Window& window,
                                                      const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view
