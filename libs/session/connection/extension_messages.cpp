/*
 * Turns one extension frame from the server into state changes and session events.
 * handle_extension_message decodes the frame and picks a path by type: errors and acks are matched
 * by request id to state.queued_sends, chat events are forwarded raw and then as a shown message,
 * and direct lists update state.direct_conversations before they are forwarded. A failed send that
 * may be retried passes through the send queue while its entry stays in queued_sends. Emits are
 * awaited one after another, and the first failure is returned, with the state changes made before
 * it left in place.
 */
#include "session/connection/extension_messages.hpp"

#include <chrono>
#include <string_view>

#include "session/connection/capabilities.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/extension_state.hpp"
#include "session/connection/lookups.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/connection/pacing.hpp"
#include "session/proto/extension_decode.hpp"
#include "session/proto/extension_requests.hpp"
#include "session/proto/hello.hpp"

namespace marvek::session::connection {

namespace asio = boost::asio;

namespace {

using event::ChatTarget;
using event::ChatTargetKind;

using Handled = Result<void, ConnectionError>;

// Attempt 4 still passes the test in on_error and leads to a fifth send; attempt 5 does not and is
// reported instead.
constexpr std::uint32_t kMaxAttemptsBeforeLast = 4;  // a message is sent at most five times
constexpr std::string_view kDeletedUser = "Deleted user";

// The coroutine keeps only a reference to message, so the caller's object must outlive the await.
// The callers here name a local and await at once.
asio::awaitable<Handled> forward(ConnectionState& state, proto::ExtensionMessage&& message) {
  event::ExtensionMessage forwarded{std::move(message)};
  co_return co_await emit_event(state.events, std::move(forwarded));
}

bool retryable(std::int32_t code) {
  return code == static_cast<std::int32_t>(proto::ExtensionErrorCode::RateLimited) ||
         code == static_cast<std::int32_t>(proto::ExtensionErrorCode::Busy);
}

// Queues the direct-conversation list request under the connection's next own id.
void request_direct_list(ConnectionState& state) {
  // Raised before use, so a counter at 0 gives id 1 with the own bit set. The request gets no
  // queued_sends entry; an error that reaches on_error for it is dropped there.
  ++state.request_counter;
  proto::ExtensionRequest list = proto::ListDirects{state.request_counter | kOwnRequestBit};
  proto::EncodedRequest encoded = proto::encode_extension_request(list);
  state.outgoing.push_back(OutgoingFrame{encoded.type, std::move(encoded.body)});
}

// Empty both when the own user is not in the table and when it is not registered. A registered id
// of 0 is possible, so callers test the author's id against 0 separately.
std::optional<std::uint32_t> own_registered_id(const ConnectionState& state) {
  const UserRecord* own = user_by_session(state.own_session, state.users);
  if (!own) return std::nullopt;
  return own->registered_id;
}

std::optional<std::uint32_t> channel_bound_to(const ConnectionState& state,
                                              const std::optional<ConversationId>& id) {
  if (!id) return std::nullopt;
  for (const auto& [channel, conversation] : state.channel_conversations) {
    if (conversation == *id) return channel;
  }
  return std::nullopt;
}

asio::awaitable<Handled> on_error(ConnectionState& state, proto::Error&& error) {
  if (!is_own_request(error.request_id)) {
    proto::ExtensionMessage message = std::move(error);  // named: no temporaries in co_await
    co_return co_await forward(state, std::move(message));
  }
  const auto entry = state.queued_sends.find(error.request_id);
  if (entry == state.queued_sends.end()) co_return Handled{};
  QueuedChatSend send = std::move(entry->second);
  state.queued_sends.erase(entry);
  if (send.attempt <= kMaxAttemptsBeforeLast && retryable(error.code)) {
    // The entry waits under its id until the pump sends it again under a new one.
    state.queued_sends.emplace(error.request_id, send);
    // Charges the send bucket for the refused attempt before the resend is queued, so that the
    // retry meets a fuller bucket.
    charge_send_bucket(send_bucket(state), state.request_now());
    queue_conversation_resend(state, send);
    co_return Handled{};
  }
  event::ConversationNotice notice{std::move(error.detail), send.message};
  co_return co_await emit_event(state.events, std::move(notice));
}

asio::awaitable<Handled> on_chat_ack(ConnectionState& state, proto::ChatAck&& ack) {
  if (!is_own_request(ack.request_id)) {
    proto::ExtensionMessage message = std::move(ack);
    co_return co_await forward(state, std::move(message));
  }
  const auto entry = state.queued_sends.find(ack.request_id);
  if (entry == state.queued_sends.end()) co_return Handled{};
  // Copied out before the erase, which destroys the entry. A second ack for the same id then finds
  // nothing and emits nothing.
  event::OwnRequestAcknowledged acknowledged{entry->second.message, ack.seq};
  state.queued_sends.erase(entry);
  co_return co_await emit_event(state.events, std::move(acknowledged));
}

asio::awaitable<Handled> on_chat_event(ConnectionState& state, proto::ChatEvent&& chat) {
  // Comes before the forward: on an end-to-end server not even the raw message is passed on, just
  // the notice.
  if (has_e2ee_capability(state.capabilities)) {
    event::Notice refused{std::string(kPlainChatRefused)};
    co_return co_await emit_event(state.events, std::move(refused));
  }
  proto::ExtensionMessage forwarded_copy = chat;
  if (auto sent = co_await forward(state, std::move(forwarded_copy)); !sent) co_return sent;
  if (!chat.message) co_return Handled{};
  proto::Message& message = *chat.message;
  if (message.kind != 0 || message.format == 3 || message.format == 4) co_return Handled{};

  const std::optional<ConversationId> id = conversation_id_of(chat.conversation);
  const std::optional<std::uint32_t> own_id = own_registered_id(state);
  const std::uint32_t author_id = message.author ? message.author->user_id : 0;
  ChatTarget target;
  // The binding is looked up first, so a conversation bound to a channel neither gets a direct
  // record here nor asks for the direct list.
  if (const auto channel = channel_bound_to(state, id)) {
    target = ChatTarget{ChatTargetKind::Channel, *channel, {}};
  } else if (id) {
    target = ChatTarget{ChatTargetKind::Direct, 0, *id};
    if (!state.direct_conversations.contains(*id)) {
      // The record names the peer, so an author who is absent or oneself cannot supply it. Without
      // a record, or with the table full, the next message asks for the list again.
      if (own_id && author_id != 0 && author_id != *own_id &&
          state.direct_conversations.size() < kMaxDirectConversations) {
        proto::Direct record;
        record.conversation = chat.conversation;
        record.user_id = author_id;
        record.name = message.author->name;
        record.account = message.author->account;
        state.direct_conversations.emplace(*id, std::move(record));
      }
      // Queued even when a record was just made from the author, as that record holds only what
      // the message told.
      request_direct_list(state);
    }
  } else {
    co_return Handled{};
  }

  const bool from_me = own_id && author_id != 0 && author_id == *own_id;
  std::optional<UserRecord> sender;
  if (target.kind == ChatTargetKind::Direct && from_me) {
    sender = find_direct_peer(state.direct_conversations, state.users, target.conversation);
  } else if (author_id != 0) {
    // Registered id 0 is the proto3 default, which names nobody.
    for (const auto& [session, user] : state.users) {
      if (user.registered_id && *user.registered_id == author_id) {
        sender = user;
        break;
      }
    }
  }
  std::string name = message.author && !message.author->name.empty() ? message.author->name
                                                                     : std::string(kDeletedUser);
  // Read before the initialiser below moves message away. Braced initialisers run left to right,
  // so fields read after the move could be gone.
  const bool rich = message.format == 2;
  const auto time_ms = static_cast<std::int64_t>(message.sent_ms);
  event::ChatMessage shown{std::move(name),
                           std::move(message),
                           std::move(sender),
                           time_ms,
                           target,
                           std::move(chat.conversation),
                           rich,
                           from_me};
  co_return co_await emit_event(state.events, std::move(shown));
}

asio::awaitable<Handled> on_subscribed(ConnectionState& state,
                                       const proto::Subscribed& subscribed) {
  // Read states go out for bound channels only, and the first failed emit ends the loop. The
  // Subscribed message itself is not forwarded.
  for (const proto::ConversationState& entry : subscribed.conversations) {
    const auto channel = channel_bound_to(state, conversation_id_of(entry.conversation));
    if (!channel) continue;
    event::ChannelReadState read{entry.head, entry.read, *channel};
    if (auto sent = co_await emit_event(state.events, std::move(read)); !sent) co_return sent;
  }
  co_return Handled{};
}

// An entry already known is replaced even at the limit; bounded only stops new ones. A DirectList
// passes false and may take the table past the limit.
void keep_direct(ConnectionState& state, const proto::Direct& direct, bool bounded) {
  const auto id = conversation_id_of(direct.conversation);
  if (!id) return;
  const auto known = state.direct_conversations.find(*id);
  if (known != state.direct_conversations.end()) {
    known->second = clone_direct_entry(direct);
  } else if (!bounded || state.direct_conversations.size() < kMaxDirectConversations) {
    state.direct_conversations.emplace(*id, clone_direct_entry(direct));
  }
}

}  // namespace

void queue_conversation_resend(ConnectionState& state, const QueuedChatSend& send) {
  // Straight into the send queue, so that the queue's wakeup sees it.
  QueuedSend resend;
  // body stays empty; the payload travels in conversation_send, whose final true marks a resend.
  resend.target = send.target;
  resend.conversation_send =
      ConversationSend{send.payload, send.conversation, send.message, send.target, true};
  enqueue_send(state, std::move(resend));
}

asio::awaitable<Handled> handle_extension_message(ConnectionState& state,
                                                  const ControlFrame& frame) {
  auto decoded = proto::decode_extension_message(frame);
  if (!decoded) co_return fail(std::move(decoded.error()));
  // An empty optional means a frame type the decoder does not know, which is not an error.
  if (!*decoded) co_return Handled{};
  proto::ExtensionMessage message = std::move(**decoded);
  if (auto* error = std::get_if<proto::Error>(&message)) {
    co_return co_await on_error(state, std::move(*error));
  }
  if (auto* ack = std::get_if<proto::ChatAck>(&message)) {
    co_return co_await on_chat_ack(state, std::move(*ack));
  }
  if (auto* chat = std::get_if<proto::ChatEvent>(&message)) {
    co_return co_await on_chat_event(state, std::move(*chat));
  }
  if (const auto* subscribed = std::get_if<proto::Subscribed>(&message)) {
    co_return co_await on_subscribed(state, *subscribed);
  }
  // No return here or after the list: both are recorded and then still forwarded, and recording
  // has to come before message is moved.
  if (const auto* opened = std::get_if<proto::DirectOpened>(&message); opened && opened->direct) {
    keep_direct(state, *opened->direct, true);
  }
  if (const auto* list = std::get_if<proto::DirectList>(&message)) {
    for (const proto::Direct& direct : list->directs) keep_direct(state, direct, false);
  }
  co_return co_await forward(state, std::move(message));
}

}  // namespace marvek::session::connection
