/*
 * Turns the driver's text, rich and preview commands into queue records and writes them out as far
 * as the send bucket allows. handle_text_request checks a command, enqueues it and calls
 * pump_send_queue, which turns records into either a plain TextMessage or an extension chat send.
 * The own copy of a TextMessage is held behind a barrier Ping until the echo, a refusal or a time
 * limit takes it off the list; that of an extension send is shown at once. Queue, bucket and held
 * list live in the ConnectionState, and frames are appended to its outgoing list.
 */
#include "session/connection/outgoing_text.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "core/message_text.hpp"
#include "legacy-html/lib.hpp"
#include "session/checks.hpp"
#include "session/connection/acl_queries.hpp"
#include "session/connection/capabilities.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/extension_requests.hpp"
#include "session/connection/extension_state.hpp"
#include "session/connection/lookups.hpp"
#include "session/connection/pacing.hpp"
#include "session/connection/scope_rules.hpp"
#include "session/connection/stamp_counter.hpp"
#include "session/proto/control.hpp"
#include "session/proto/send.hpp"
#include "session/proto/wire.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::connection {

namespace {

// Both limits count bytes, not characters. The first bounds a typed text, a rich part or a preview
// body; the second bounds what may go as an extension chat send.
constexpr std::size_t kClientLimit = 262'144;
constexpr std::size_t kConversationLimit = 65'536;

// Read afresh at each call, so a changed server configuration applies to the next check. An unset
// allow_html counts as false.
core::message_text::ServerLimits server_limits(const ConnectionState& state) {
  return {state.server_config.message_length, state.server_config.image_message_length,
          state.server_config.allow_html.value_or(false)};
}

// On such a server both send functions refuse before they write a frame, and a waiting preview
// stops being deliverable.
bool e2ee_server(const ConnectionState& state) { return has_e2ee_capability(state.capabilities); }

boost::asio::awaitable<Result<void, ConnectionError>> notice(ConnectionState& state,
                                                             std::string_view text) {
  return emit_event(state.events, event::Notice{std::string(text)});
}

// Protobuf base-128 form, lowest seven bits first, with the high bit set on every byte but the
// last: 300 gives 0xAC 0x02. Zero still writes one byte.
void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value) | 0x80);
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// A length-delimited field: the key is the field number shifted left by three with wire type 2, so
// field 5 gets key 42. The length counts bytes.
void put_bytes(Bytes& out, std::uint32_t field, ByteView bytes) {
  put_varint(out, field << 3 | 2U);
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Encodes the body by hand, in ascending field order. Fields 1 and 4 are varints (wire type 0, so
// the key is just the shifted number); the others are length-delimited. An empty payload leaves
// field 5 out.
Bytes chat_send_body(std::uint64_t request_id, const ConversationSend& send) {
  Bytes body;
  put_varint(body, 1 << 3);
  put_varint(body, request_id);
  put_bytes(body, 2, ByteView(send.conversation.data(), send.conversation.size()));
  put_bytes(body, 3, ByteView(send.message.data(), send.message.size()));
  put_varint(body, 4 << 3);
  put_varint(body, 1);
  if (!send.payload.empty()) put_bytes(body, 5, ByteView(send.payload.data(), send.payload.size()));
  return body;
}

using Peer = std::optional<UserRecord>;

// Looked up at the time of sending. When nobody matches, a plain TextMessage is refused, while an
// extension send still goes out, since it is addressed by conversation.
Peer direct_peer(const ConnectionState& state, const ConversationId& id) {
  return find_direct_peer(state.direct_conversations, state.users, id);
}

// A direct target without a known peer gets session 0 and is identified by its conversation id
// alone.
event::ChatTarget chat_target(const MessageTarget& target, const Peer& peer) {
  if (const auto* c = std::get_if<ChannelTarget>(&target)) {
    return {event::ChatTargetKind::Channel, c->channel, {}};
  }
  if (const auto* u = std::get_if<UserTarget>(&target))
    return {event::ChatTargetKind::User, u->session, {}};
  const auto& d = std::get<DirectTarget>(target);
  return {event::ChatTargetKind::Direct, peer ? peer->session : 0, d.conversation};
}

// The own user's message as the desktop shows it; the server does not echo it.
event::ChatMessage own_chat_message(const ConnectionState& state, std::string text, bool rich,
                                    const MessageTarget& target, const Peer& peer,
                                    const std::optional<ConversationId>& conversation) {
  event::ChatMessage message;
  // Before the sync the own session is not settled, so the sender fields keep their defaults.
  const UserRecord* own = state.synced ? user_by_session(state.own_session, state.users) : nullptr;
  if (own != nullptr) {
    message.sender_name = own->name;
    message.sender = *own;
  }
  message.body = event::PlainChatBody{std::move(text), state.server_config.allow_html};
  message.time_ms = clock::unix_ms(state.wall_now());
  message.target = chat_target(target, peer);
  if (conversation) message.conversation.assign(conversation->begin(), conversation->end());
  message.rich = rich;
  message.from_me = true;
  return message;
}

// The oldest held own message goes to the timeline.
boost::asio::awaitable<Result<void, ConnectionError>> show_oldest_held(ConnectionState& state) {
  // The list must not be empty; the callers check that. The entry is removed before the emit, so
  // it is gone even when the emit fails.
  event::ChatMessage chat = std::move(state.held_own_messages.front().message);
  state.held_own_messages.pop_front();
  co_return co_await emit_event(state.events, std::move(chat));
}

// The own copy waits behind a barrier Ping for the server to read the message: a server that
// refuses it (no permission to write there, too long) says so before it echoes the Ping.
boost::asio::awaitable<Result<void, ConnectionError>> hold_own_message(ConnectionState& state,
                                                                       event::ChatMessage chat,
                                                                       std::uint64_t preview) {
  auto& held = state.held_own_messages;
  // A full list gives up its oldest entry early, which keeps it within the limit. The later echo
  // of that entry's barrier then matches nothing.
  if (held.size() >= kMaxHeldOwnMessages) {
    if (auto shown = co_await show_oldest_held(state); !shown) co_return shown;
  }
  // The stamp identifies this entry: release_held_messages finds it by the exact value.
  const std::uint64_t barrier = next_stamp() | kBarrierBit;
  held.push_back({barrier, state.request_now(), std::move(chat), preview});
  // The caller must have queued the text frame already. A Ping ahead of it would be echoed before
  // the server had read the message, and prove nothing.
  proto::send_ping(state, barrier_ping(state, barrier));
  co_return Result<void, ConnectionError>{};
}

// The single TextMessage of one record; nothing written when its recipient is gone.
boost::asio::awaitable<Result<void, ConnectionError>> send_text_message(ConnectionState& state,
                                                                        QueuedSend& send) {
  if (e2ee_server(state)) co_return co_await notice(state, kUnsentEncrypted);
  proto::TextMessage message;
  if (state.synced && state.own_session) message.actor = *state.own_session;
  Peer peer;
  if (const auto* c = std::get_if<ChannelTarget>(&send.target)) {
    if (!state.channels.contains(c->channel)) {
      co_return co_await notice(state, kUnsentChannelGone);
    }
    message.channel_id.push_back(c->channel);
  } else if (const auto* u = std::get_if<UserTarget>(&send.target)) {
    const auto it = state.users.find(u->session);
    // A session number alone does not prove that it is still the same user. If the command carried
    // a stamp, say 12, and the record now has 15, the message is refused rather than delivered to
    // someone else. Without a stamp only the session is checked.
    if (it == state.users.end() ||
        (send.recipient_stamp && *send.recipient_stamp != it->second.stamp)) {
      co_return co_await notice(state, kUnsentRecipientGone);
    }
    message.session.push_back(u->session);
  } else {
    peer = direct_peer(state, std::get<DirectTarget>(send.target).conversation);
    if (!peer) {
      co_return co_await notice(state, kUnsentPeerOffline);
    }
    message.session.push_back(peer->session);
  }
  // Charged after all refusals above, so a record that writes no frame uses up none of the rate.
  charge_send_bucket(send_bucket(state), state.request_now());
  // Copied, not moved: the own copy below still needs the body.
  message.message = send.body;
  state.outgoing.push_back(
      {proto::type_number(proto::ControlMessageType::TextMessage), proto::wire::encode(message)});
  if (send.preview) {
    // An ActionFinished without a text means success, here that the frame is queued. The server
    // can still refuse it, which is why the local id also goes into the held entry.
    event::ActionFinished finished{std::nullopt, send.preview->local_id};
    auto ended = co_await emit_event(state.events, std::move(finished));
    if (!ended) co_return ended;
    // Its own copy too, as for every other message: the server echoes none.
  }
  auto chat =
      own_chat_message(state, std::move(send.body), send.rich, send.target, peer, std::nullopt);
  co_return co_await hold_own_message(state, std::move(chat),
                                      send.preview ? send.preview->local_id : 0);
}

// The extension chat send of a conversation record.
boost::asio::awaitable<Result<void, ConnectionError>> send_conversation(ConnectionState& state,
                                                                        QueuedSend& send) {
  auto& conv = *send.conversation_send;
  if (e2ee_server(state)) {
    event::ConversationNotice refused{std::string(kUnsentEncrypted), conv.message};
    co_return co_await emit_event(state.events, std::move(refused));
  }
  // Counted up for each send, resends included, so every attempt has its own request id. The extra
  // bit marks ids that the connection issues itself.
  ++state.request_counter;
  const std::uint64_t request_id = state.request_counter | kOwnRequestBit;
  state.outgoing.push_back({kExtensionChatSend, chat_send_body(request_id, conv)});
  // A message has one entry in queued_sends, under its latest request id. On a resend the entry
  // with the same message id is replaced and its attempt count carried on: an entry at attempt 1
  // is erased and the new one starts at 2. The loop must stop after the erase, which invalidates
  // the iterator.
  std::uint32_t attempt = 1;
  for (auto it = state.queued_sends.begin(); it != state.queued_sends.end(); ++it) {
    if (it->second.message == conv.message) {
      attempt = it->second.attempt + 1;
      state.queued_sends.erase(it);
      break;
    }
  }
  state.queued_sends[request_id] = {conv.payload, conv.conversation, conv.message, conv.target,
                                    attempt};
  // A resend ends here: it needs a new frame and entry, but no second UnacknowledgedSend and no
  // second own copy in the timeline.
  if (conv.resend) co_return Result<void, ConnectionError>{};
  event::UnacknowledgedSend unacknowledged{conv.payload, conv.conversation, conv.message,
                                           conv.target, 0};
  auto sent = co_await emit_event(state.events, std::move(unacknowledged));
  if (!sent) co_return sent;
  Peer peer;
  if (const auto* d = std::get_if<DirectTarget>(&send.target)) {
    peer = direct_peer(state, d->conversation);
  }
  // Shown without a barrier Ping, unlike a plain TextMessage; the entry in queued_sends tracks
  // this message instead.
  auto chat = own_chat_message(state, std::move(send.body), send.rich, send.target, peer,
                               conv.conversation);
  co_return co_await emit_event(state.events, std::move(chat));
}

bool listed_channel(const ScopeSnapshot& snapshot, std::uint32_t channel) {
  return std::ranges::any_of(snapshot.channels, [&](const auto& c) { return c.first == channel; });
}

}  // namespace

// Returns the text of the first failure, or nothing when every part passes. The client limit
// counts bytes, the server's counts UTF-16 units, and a server limit of 0 means none.
std::optional<std::string> check_rich_parts(std::span<const std::string> parts,
                                            std::uint64_t image_message_length, bool allow_html) {
  for (const auto& part : parts) {
    if (part.empty()) return std::string("Message is empty.");
    if (part.size() > kClientLimit) return std::string("Message exceeds the 256 KiB client limit.");
    if (allow_html && image_message_length != 0 &&
        checks::utf16_units(part) > image_message_length) {
      return "Message exceeds this server's " + std::to_string(image_message_length) +
             "-character total HTML limit.";
    }
  }
  return std::nullopt;
}

// The counters describe one burst, not the current length: after three records are added and one
// is taken, queued is 3 and sent is 1. pump_send_queue resets both when the queue runs empty.
void enqueue_send(ConnectionState& state, QueuedSend send) {
  state.send_queue.items.push_back(std::move(send));
  ++state.send_queue.queued;
}

std::optional<QueuedSend> take_next_send(ConnectionState& state, RequestClock::time_point now) {
  // Decay comes first, so that the time since the last send counts towards the room tested next.
  decay_send_bucket(send_bucket(state), now);
  // Nothing comes back for a full bucket and for an empty queue alike; the caller tells them apart
  // by looking at the items.
  if (!send_bucket_has_room(send_bucket(state)) || state.send_queue.items.empty()) {
    return std::nullopt;
  }
  QueuedSend send = std::move(state.send_queue.items.front());
  state.send_queue.items.pop_front();
  // Counts records taken, also those that are refused afterwards.
  ++state.send_queue.sent;
  return send;
}

// The earlier of the bucket's next free moment and a waiting preview's deadline. If the bucket
// admits in 5 seconds but the preview ends in 3, the answer is 3, so its expiry can be reported
// without waiting for room. An empty queue needs no wakeup.
std::optional<RequestClock::time_point> send_queue_wakeup(const ConnectionState& state) {
  if (state.send_queue.items.empty()) return std::nullopt;
  RequestClock::time_point wake = send_bucket_next_admit(send_bucket(state));
  for (const auto& send : state.send_queue.items) {
    if (send.preview) wake = std::min(wake, send.preview->deadline);
  }
  return wake;
}

namespace preview {

// A preview may go out only under the conditions it was made for. This is tested before
// enqueueing, at the start of each pump and again right before the send, because configuration,
// scope or recipient can change while it waits. The deadline itself already counts as expired.
bool still_deliverable(const ConnectionState& state, const QueuedSend& send,
                       RequestClock::time_point now) {
  if (!send.preview || send.preview->local_id == 0 || now >= send.preview->deadline) return false;
  const PreviewSend& p = *send.preview;
  if (!state.synced || e2ee_server(state)) return false;
  const auto& config = state.server_config;
  // The limits must be the same, not merely sufficient: a message length raised from 5,000 to
  // 6,000 also ends the preview.
  if (!config.allow_html.value_or(false) || !p.limits.allow_html ||
      config.message_length != p.limits.message_length ||
      config.image_message_length != p.limits.image_message_length) {
    return false;
  }
  if (send.body.empty() || send.body.size() > kClientLimit ||
      !core::message_text::check_html_length(server_limits(state), send.body)) {
    return false;
  }
  if (!scope_is_current(state, p.scope) || !can_write_to(state, send.target)) return false;
  // A channel must be in the snapshot, and a recipient stamp on a channel target makes the record
  // invalid.
  if (const auto* c = std::get_if<ChannelTarget>(&send.target)) {
    return listed_channel(p.scope, c->channel) && !send.recipient_stamp;
  }
  if (const auto* u = std::get_if<UserTarget>(&send.target)) {
    const auto it = state.users.find(u->session);
    if (it == state.users.end()) return false;
    const std::uint64_t stamp = it->second.stamp;
    // Three stamps must agree: that of the current user record, that in the snapshot and that of
    // the send. A mismatch in one of them ends the preview.
    return std::ranges::find(p.scope.users, std::pair{u->session, stamp}) != p.scope.users.end() &&
           send.recipient_stamp == stamp;
  }
  // Direct conversations are not a valid preview target.
  return false;
}

boost::asio::awaitable<Result<void, ConnectionError>> report_unsent(ConnectionState& state,
                                                                    std::uint64_t local_id) {
  return emit_event(state.events, event::ActionFinished{std::string(kPreviewUnsent), local_id});
}

}  // namespace preview

// Drains the queue in order until it is empty or the bucket is full. A failed step ends the pump:
// the record just taken is gone, the rest stay queued.
boost::asio::awaitable<Result<void, ConnectionError>> pump_send_queue(ConnectionState& state) {
  auto& queue = state.send_queue;
  {
    // An outdated preview is removed wherever it stands, even if the bucket lets nothing out. One
    // search is enough, as handle_text_request refuses a preview while another waits.
    const auto now = state.request_now();
    const auto stale = std::ranges::find_if(queue.items, [&](const QueuedSend& send) {
      return send.preview && !preview::still_deliverable(state, send, now);
    });
    if (stale != queue.items.end()) {
      // Read before the erase, which invalidates the iterator.
      const std::uint64_t local_id = stale->preview->local_id;
      queue.items.erase(stale);
      auto reported = co_await preview::report_unsent(state, local_id);
      if (!reported) co_return reported;
    }
  }
  while (true) {
    const auto now = state.request_now();
    auto next = take_next_send(state, now);
    if (!next) {
      if (!queue.items.empty()) {
        // The bucket is full with records left, so progress is reported, such as 2 of 5. The flag
        // remembers that a final event is owed.
        queue.waiting = true;
        event::SendQueueWaiting waiting{queue.sent, queue.queued};
        co_return co_await emit_event(state.events, std::move(waiting));
      }
      // Taken before the counters are reset, so the final event still carries the burst's totals.
      // It is sent only if a waiting event went out before; a burst that passes in one go stays
      // silent.
      const event::SendQueueWaiting drained{queue.sent, queue.queued};
      queue.sent = 0;
      queue.queued = 0;
      if (queue.waiting) {
        queue.waiting = false;
        event::SendQueueWaiting cleared = drained;
        co_return co_await emit_event(state.events, std::move(cleared));
      }
      co_return Result<void, ConnectionError>{};
    }
    Result<void, ConnectionError> step;
    if (next->preview) {
      // The emits of earlier records may have taken time, so the preview is tested again with this
      // turn's clock reading.
      if (preview::still_deliverable(state, *next, now)) {
        step = co_await send_text_message(state, *next);
      } else {
        step = co_await preview::report_unsent(state, next->preview->local_id);
      }
    } else if (!next->conversation_send) {
      step = co_await send_text_message(state, *next);
    } else {
      step = co_await send_conversation(state, *next);
    }
    if (!step) co_return step;
  }
}

// Each accepted command is enqueued and the queue pumped at once, so with room in the bucket the
// message leaves within this call. Commands of other kinds succeed without effect.
boost::asio::awaitable<Result<void, ConnectionError>> handle_text_request(ConnectionState& state,
                                                                          SessionCommand& command) {
  auto& value = command.value;
  if (auto* c = std::get_if<command::SendTextMessage>(&value)) {
    // Trimming serves the test only; the text goes on with its white space intact.
    if (unicode::trim_white_space(c->text).empty() || c->text.size() > kClientLimit) {
      co_return co_await notice(state, kUnsentTooLarge);
    }
    std::string body =
        legacy_html::outgoing_message(c->text, state.server_config.allow_html.value_or(false));
    // The server's limits apply to the converted body, since that is what a TextMessage carries,
    // not to the text as typed.
    if (auto checked = core::message_text::check_length(server_limits(state), body); !checked) {
      const std::string text = checked.error().message();
      co_return co_await notice(state, text);
    }
    std::optional<ConversationId> conversation;
    if (const auto* ch = std::get_if<ChannelTarget>(&c->target)) {
      const auto it = state.channel_conversations.find(ch->channel);
      // A channel send uses the extension only if the server offers history and the channel's
      // conversation is known. A user target never gets a conversation.
      if (server_offers_history(state) && it != state.channel_conversations.end()) {
        conversation = it->second;
      }
    } else if (const auto* d = std::get_if<DirectTarget>(&c->target)) {
      if (server_offers_history(state)) conversation = d->conversation;
    }
    QueuedSend send;
    send.recipient_stamp = c->recipient_stamp;
    send.body = std::move(body);
    send.target = c->target;
    // A longer text falls back to a plain TextMessage: 70,000 bytes pass the client limit but
    // exceed the 65,536 allowed here. The extension payload is the typed text, not the converted
    // body.
    if (conversation && c->text.size() <= kConversationLimit) {
      send.conversation_send =
          ConversationSend{Bytes(c->text.begin(), c->text.end()), *conversation,
                           random_uuid_v4_or_abort(), c->target, false};
    }
    // Moved last, because the size test and the payload above still read the text.
    send.source_text = std::move(c->text);
    enqueue_send(state, std::move(send));
    co_return co_await pump_send_queue(state);
  }
  if (auto* c = std::get_if<command::SendRichMessage>(&value)) {
    if (!state.server_config.allow_html.value_or(false)) {
      co_return co_await notice(state, "This server does not accept rich text.");
    }
    // All parts are checked before the first is queued, so a bad part stops the whole message
    // instead of leaving half of it sent.
    if (const auto failure =
            check_rich_parts(c->parts, state.server_config.image_message_length, true)) {
      const std::string text = *failure;
      co_return co_await notice(state, text);
    }
    for (auto& part : c->parts) {
      QueuedSend send;
      send.recipient_stamp = c->recipient_stamp;
      // Copied before the next line moves the part away. Each part becomes a record of its own and
      // is charged separately.
      send.body = part;
      send.source_text = std::move(part);
      send.target = c->target;
      send.rich = true;
      enqueue_send(state, std::move(send));
    }
    co_return co_await pump_send_queue(state);
  }
  if (auto* c = std::get_if<command::SendPreviewMessage>(&value)) {
    const bool valid = c->local_id != 0 && !c->body.empty() && c->body.size() <= kClientLimit;
    const bool one_waits = std::ranges::any_of(
        state.send_queue.items, [](const QueuedSend& send) { return send.preview.has_value(); });
    if (!valid || one_waits) co_return co_await preview::report_unsent(state, c->local_id);
    const auto now = state.request_now();
    QueuedSend send;
    send.recipient_stamp = c->recipient_stamp;
    send.body = std::move(c->body);
    send.preview = PreviewSend{c->scope, c->limits, now + kPreviewLifetime, c->local_id};
    send.target = c->target;
    send.rich = true;
    // Tested before enqueueing, so a preview that is outdated on arrival is reported at once and
    // never enters the queue's counts.
    if (!preview::still_deliverable(state, send, now)) {
      co_return co_await preview::report_unsent(state, c->local_id);
    }
    enqueue_send(state, std::move(send));
    co_return co_await pump_send_queue(state);
  }
  co_return Result<void, ConnectionError>{};
}

// Refusals by the server are matched by prefix because the server's reason follows it; the others
// must match in full. A new notice of this kind has to be added here to be recognised.
bool is_unsent_text_notice(std::string_view text) noexcept {
  return text == kUnsentChannelGone || text == kUnsentRecipientGone || text == kUnsentPeerOffline ||
         text == kUnsentTooLarge || text == kUnsentEncrypted ||
         text.starts_with(kUnsentRefusedPrefix);
}

// An echo proves that the server has read everything sent before that Ping, so all entries up to
// the match are shown. With barriers A, B and C held, the echo of B releases A and B and leaves C.
// False means that no held entry has this timestamp.
boost::asio::awaitable<Result<bool, ConnectionError>> release_held_messages(
    ConnectionState& state, std::uint64_t timestamp) {
  auto& held = state.held_own_messages;
  const auto it = std::ranges::find(held, timestamp, &HeldOwnMessage::barrier);
  if (it == held.end()) co_return false;
  // Worked out before the loop, whose removals invalidate the iterator.
  const auto count = static_cast<std::size_t>(it - held.begin()) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto shown = co_await show_oldest_held(state); !shown) {
      co_return fail(std::move(shown).error());
    }
  }
  co_return true;
}

// Blames the oldest held message: the server answers in order, and an earlier message it accepted
// would have been released by its barrier. False means nothing was held, so the refusal belongs to
// something else.
boost::asio::awaitable<Result<bool, ConnectionError>> refuse_held_message(ConnectionState& state,
                                                                          std::string_view reason) {
  auto& held = state.held_own_messages;
  if (held.empty()) co_return false;
  HeldOwnMessage refused = std::move(held.front());
  held.pop_front();
  event::Notice notice{std::string(kUnsentRefusedPrefix) + std::string(reason)};
  if (auto* body = std::get_if<event::PlainChatBody>(&refused.message.body)) {
    // Hands the text back with its rich flag and preview id, so the receiver of the notice can
    // restore what was not delivered.
    notice.refused =
        event::RefusedMessage{std::move(body->text), refused.message.rich, refused.preview};
  }
  if (auto told = co_await emit_event(state.events, std::move(notice)); !told) {
    co_return fail(std::move(told).error());
  }
  co_return true;
}

// The fallback for echoes that do not come: entries that have waited for the limit are shown as if
// accepted. Entries are in the order they were written, so the first one young enough ends the
// search.
boost::asio::awaitable<Result<void, ConnectionError>> release_stale_held_messages(
    ConnectionState& state) {
  auto& held = state.held_own_messages;
  const auto now = state.request_now();
  while (!held.empty() && now - held.front().written >= kHeldOwnMessageLimit) {
    if (auto shown = co_await show_oldest_held(state); !shown) co_return shown;
  }
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::connection
