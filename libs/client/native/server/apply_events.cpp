// What the driver does with each session event before (or instead of) forwarding it.

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "client/native/helpers.hpp"
#include "client/native/render/history_page.hpp"
#include "client/native/server/driver.hpp"
#include "client/native/server/security.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "client/settings.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/wire.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native::driver {

namespace asio = boost::asio;
namespace ev = connection::event;
namespace proto = session::proto;
using connection::SessionEvent;

namespace {

constexpr std::string_view kEndToEndVoice = "End-to-end voice is not available yet on this server.";
constexpr std::string_view kChatOverloaded =
    "Chat processing is overloaded; some received messages could not be saved.";
constexpr std::string_view kChangesOverloaded =
    "Chat processing is overloaded; an edit or deletion was not shown.";
// A voice-server text body is markup; an extension message's is Markdown unless its format
// says HTML.
constexpr std::uint8_t kMarkupBody = 1;
constexpr std::int32_t kExtensionHtml = 2;
// The end-to-end request that hands an encrypted page to the end-to-end side.
constexpr std::uint8_t kDecryptPageRequest = 6;
constexpr std::string_view kPlaintextRefused =
    "The server supplied unencrypted content in an encrypted conversation; it was refused.";
// The forms of a conversation's end-to-end state, in the status function's order.
constexpr std::uint8_t kLastEncryptionForm = 4;
constexpr std::uint8_t kEncryptedLevel = 3;
// Wall time is unsigned and event times are signed. Clamping to this limit keeps a huge value from
// turning negative in the cast.
constexpr std::uint64_t kMaxWallMs = std::numeric_limits<std::int64_t>::max();

// Compares whole tokens, so "e2ee/1" does not match "e2ee/10".
bool holds(const std::vector<std::string>& capabilities, std::string_view token) {
  return std::find(capabilities.begin(), capabilities.end(), token) != capabilities.end();
}

// Builds the message id followed by the sequence as eight bytes, highest byte first. Sequence 258
// ends in the bytes 1, 2 after six zeros. Both acknowledgement paths store this form, so its
// layout has to stay the same for the two.
Bytes sequence_request(const connection::MessageId& message, std::uint64_t sequence) {
  Bytes payload(message.begin(), message.end());
  for (int shift = 56; shift >= 0; shift -= 8) {
    payload.push_back(static_cast<std::uint8_t>(sequence >> shift));
  }
  return payload;
}

// The message id of the conversation send whose own copy `message` is. The connection announces
// the send as unacknowledged just before that copy, so it is the last one kept. A copy the server
// sent carries its number instead, and a plain text send has no conversation. In a full list the
// announcement may have been dropped, leaving an older send last, so there is none then.
std::optional<connection::MessageId> own_send_id(
    const ev::ChatMessage& message, const std::vector<ev::UnacknowledgedSend>& pending) {
  if (!message.from_me || !std::holds_alternative<ev::PlainChatBody>(message.body)) {
    return std::nullopt;
  }
  if (pending.empty() || pending.size() >= kMaxPendingItems) return std::nullopt;
  const ev::UnacknowledgedSend& announced = pending.back();
  // The last announcement counts only if it was made for the same conversation. Ranges of
  // different length compare unequal, so a message without a conversation does not match an id.
  if (!std::ranges::equal(announced.conversation, message.conversation)) return std::nullopt;
  return announced.message;
}

}  // namespace

client::ConversationInfo conversation_status_info(
    const session::identity::ConversationE2eeState& state) {
  EncryptionState input;
  // The state is a number from the session, so values past the last known form are clamped before
  // the cast. A state of 9 is shown as form 4.
  input.form = static_cast<EncryptionState::Form>(std::min(state.state, kLastEncryptionForm));
  input.detail = state.text;
  // History keys are still awaited until both confirmations are in.
  input.waiting_for_history_keys = (state.flags & kConfirmedFlags) != kConfirmedFlags;
  EncryptionStatus status = encryption_status(input);
  return client::ConversationInfo{std::move(status.text), std::move(status.copied_text),
                                  status.value, status.level == kEncryptedLevel};
}

// Passes an event on unchanged, in one of two ways. Events the connection emits without waiting
// are offered once and their result is ignored; the others wait for room, which also holds back
// the handling of the events behind them.
asio::awaitable<void> ServerDriver::forward(SessionEvent&& event) {
  ClientEvent out = client_event(2);
  // Asked before the move below, since afterwards the event no longer holds its content.
  const bool offer = connection::emitted_without_waiting(event);
  out.event = std::move(event);
  if (offer) {
    (void)in_.events.try_send(std::move(out));
    co_return;
  }
  co_await send_client_event(std::move(out));
}

// Reports only transitions. Two talking packets in a row give one event, and a stop for a session
// that was not talking gives none.
asio::awaitable<void> ServerDriver::set_talking(std::uint32_t session, bool talking) {
  const bool known = talking_.contains(session);
  if (talking) {
    // The time is renewed on every talking packet, even when no event follows, so the entry tells
    // when the session last spoke.
    talking_[session] = now();
    if (known) co_return;
  } else {
    if (!known) co_return;
    talking_.erase(session);
  }
  ClientEvent event = client_event(26);
  event.update = client::ClientUpdate{client::update::SessionSetChanged{
      in_.server_id, in_.generation, session, static_cast<std::uint8_t>(talking)}};
  co_await send_client_event(std::move(event));
}

// Removes each entry with this id and does nothing if there is none, so an acknowledgement or
// notice for an unknown send is harmless.
void ServerDriver::drop_pending(const connection::MessageId& message) {
  std::erase_if(carry_.pending,
                [&](const ev::UnacknowledgedSend& send) { return send.message == message; });
}

// Updates the driver's own state first and forwards the event last, so the receiver sees it after
// the driver has acted on it. Branches that return early have consumed the event, either by
// sending an update of their own or by storing it. An event matching no branch is simply
// forwarded.
asio::awaitable<void> ServerDriver::handle_event(SessionEvent&& event) {
  if (auto* finished = std::get_if<ev::ActionFinished>(&event)) {
    // Action 0 gets no result event. Others are answered with the action number and the error, if
    // there was one.
    if (finished->action == 0) co_return;
    ClientEvent out = client_event(0);
    out.update = client::ClientUpdate{client::update::PendingSendResult{
        in_.server_id, std::move(finished->error), in_.generation, finished->action}};
    co_await send_client_event(std::move(out));
    co_return;
  }
  if (const auto* connected = std::get_if<ev::Connected>(&event)) {
    fingerprint_ = connected->fingerprint;
  } else if (const auto* hello = std::get_if<ev::ServerHello>(&event)) {
    // The copy lives in this coroutine's frame, so the reference the handler takes stays valid
    // while the handler is suspended. The user and sync branches do the same.
    const connection::HelloOutcome outcome = hello->outcome;
    co_await on_server_hello(outcome);
  } else if (const auto* info = std::get_if<ev::ChannelInfoChanged>(&event)) {
    // Only a 16-byte value can be a conversation id. With another length no binding is made, but
    // the event is still forwarded.
    if (info->info.conversation.size() == 16) {
      connection::ConversationId id{};
      std::copy(info->info.conversation.begin(), info->info.conversation.end(), id.begin());
      // At the limit a known conversation can still move to another channel; only new ones are
      // turned away. This bounds the memory a server can make the driver use.
      if (conversation_channels_.contains(id) ||
          conversation_channels_.size() < kMaxConversationChannels) {
        // The channel number is kept as decimal text, 42 as "42". Rendering and storage keys use
        // the text, and bound_channel parses it back.
        conversation_channels_[id] = std::to_string(info->channel);
      }
    }
  } else if (auto* unacknowledged = std::get_if<ev::UnacknowledgedSend>(&event)) {
    // A full list drops the new announcement, which is why own_send_id trusts no entry of a full
    // list.
    if (carry_.pending.size() < kMaxPendingItems)
      carry_.pending.push_back(std::move(*unacknowledged));
    co_return;
  } else if (const auto* extension = std::get_if<ev::ExtensionMessage>(&event)) {
    // False means that the handler has consumed the message.
    if (!co_await on_extension_message(*extension)) co_return;
  } else if (const auto* e2ee = std::get_if<ev::E2ee>(&event)) {
    if (!co_await on_end_to_end(*e2ee)) co_return;
  } else if (const auto* acknowledged = std::get_if<ev::OwnRequestAcknowledged>(&event)) {
    // The send is settled before the wait for the storage queue. The request then gives storage
    // the sequence the server assigned to this message id, and the acknowledgement itself is
    // forwarded afterwards.
    drop_pending(acknowledged->message);
    StorageRequest request;
    request.kind = 7;
    request.server_id = in_.server_id;
    request.generation = in_.generation;
    request.payload = sequence_request(acknowledged->message, acknowledged->sequence);
    (void)co_await in_.storage.send(std::move(request));
  } else if (const auto* notice = std::get_if<ev::ConversationNotice>(&event)) {
    drop_pending(notice->message);
  } else if (const auto* user = std::get_if<ev::UserUpdated>(&event)) {
    const connection::UserRecord record = user->user;
    co_await on_user_updated(record);
  } else if (const auto* removed = std::get_if<ev::UserRemoved>(&event)) {
    // A later user who gets the same session number must not inherit this one's record, mute or
    // heard state.
    user_records_.erase(removed->session);
    muted_users_.erase(removed->session);
    heard_.erase(removed->session);
  } else if (const auto* synced = std::get_if<ev::ServerSynced>(&event)) {
    const ev::ServerSynced copy = *synced;
    co_await on_server_synced(copy);
  } else if (const auto* chat = std::get_if<ev::ChatMessage>(&event)) {
    // Chat goes to the render queue and is not forwarded as a session event.
    co_await on_chat_message(*chat);
    co_return;
  } else if (std::holds_alternative<ev::WelcomeText>(event)) {
    ClientEvent out = client_event(0);
    out.update = client::ClientUpdate{client::update::ServerEventUpdate{
        in_.server_id,
        client::ServerEvent{client::ServerEventKind::OwnTargetItems, std::move(event), 0},
        in_.generation}};
    co_await send_client_event(std::move(out));
    co_return;
  } else if (auto* voice = std::get_if<ev::VoiceReceived>(&event)) {
    co_await on_voice(std::move(*voice));
    co_return;
  } else if (auto* stats = std::get_if<ev::PingStats>(&event)) {
    on_ping(*stats);
    // The session also counts a UDP socket that never opened as unusable; the model's
    // TCP-forced flag is the user's choice alone, so such a connection reads as unavailable.
    stats->udp_unusable = stats->udp_unusable && force_tcp_;
  } else if (const auto* config = std::get_if<ev::ServerConfigChanged>(&event)) {
    // A configuration without a bandwidth leaves the current limit alone.
    if (config->config.max_bandwidth) {
      bandwidth_ = *config->config.max_bandwidth;
      recompute_after_bandwidth(true);
      send_update(SoundCue::None);
    }
  }
  co_await forward(std::move(event));
}

// Derives the voice, history and end-to-end flags from the server's capability list. Each hello
// computes them anew, so a reconnect to a server that has dropped a capability also clears its
// flag.
asio::awaitable<void> ServerDriver::on_server_hello(const connection::HelloOutcome& hello) {
  if (holds(hello.capabilities, "e2ee/1")) {
    // While this is false, on_voice discards incoming packets, and the registration sent after the
    // sync tells the media task the same.
    voice_allowed_ = false;
    bump();
    send_update(SoundCue::None);
    ClientEvent out = client_event(7);
    out.text = std::string(kEndToEndVoice);
    out.update =
        client::ClientUpdate{client::update::VoiceStatus{in_.server_id, out.text, in_.generation}};
    co_await send_client_event(std::move(out));
  } else {
    voice_allowed_ = true;
  }
  history_ = holds(hello.capabilities, "history/1");
  e2ee_ = holds(hello.capabilities, "e2ee/1");

  // On the blocking pool, over copies the job owns.
  auto profile = std::make_shared<const session::layout::Profile>(in_.profile);
  auto host = std::make_shared<const std::string>(in_.request.host);
  auto capabilities = std::make_shared<const std::vector<std::string>>(hello.capabilities);
  const std::uint16_t port = in_.request.port;
  const bool spoke = hello.hello;
  using Refusal = std::optional<std::string>;
  // The callable holds shared pointers to constant data, so copying it stays cheap, and the job
  // reads nothing from the driver while it runs on another thread.
  auto job = std::make_unique<std::function<Refusal()>>([profile, host, port, spoke, capabilities] {
    return record_security(*profile, *host, port, spoke, *capabilities);
  });
  // There are two layers: the outer optional is empty if the job gave no result, the inner one if
  // it refused nothing. Only a refusal text becomes a notice.
  std::optional<Refusal> recorded = co_await off_strand(*in_.runtime, std::move(job));
  Refusal refused = recorded ? std::move(*recorded) : std::nullopt;
  // Shown on the server's own status line.
  if (refused) {
    SessionEvent notice = ev::Notice{std::move(*refused)};
    co_await forward(std::move(notice));
  }
}

// Runs for each user, but everything after the own-session check concerns only this client's user.
// Updates can come before the sync has set the own session, so the mute is also kept in
// muted_users_, where on_server_synced looks it up.
asio::awaitable<void> ServerDriver::on_user_updated(const connection::UserRecord& user) {
  user_records_[user.session] = user;
  // Being suppressed, deafened or muted counts the same here, since each makes server_muted_ true.
  const bool muted = user.suppressed || user.deafened || user.muted;
  if (muted) {
    muted_users_.insert(user.session);
  } else {
    muted_users_.erase(user.session);
  }
  if (!own_session_ || *own_session_ != user.session) co_return;
  carry_.last_channel = user.channel;
  // The lookup goes out only when the registered id differs from the last one asked for. An update
  // that merely changes a mute flag repeats the id and sends nothing.
  if (user.registered_id && user.registered_id != last_registered_) {
    last_registered_ = user.registered_id;
    // The identity service looks up the account's identity (its first request kind).
    session::identity::IdentityRequest request;
    request.kind = 0;
    request.account = user.registered_id;
    SessionCommand lookup = connection::command::IdentityRequest{std::move(request)};
    send_command(std::move(lookup));
  }
  server_muted_ = muted;
  // With no usable bitrate or a mute by the server, the user is put on self mute. This code only
  // sets it: when the server lifts its mute, self mute stays on.
  if ((effective_ == 0 || server_muted_) && !self_mute_) {
    self_mute_ = true;
    bump();
    // Ending a transmission can suspend, so the mute and its revision are in place before it
    // starts.
    if (transmitting_) co_await end_transmission();
    send_update(SoundCue::None);
  }
}

// Runs when login is complete and makes this connection the one that carries voice. The order
// matters: the own session and mute come first, then the bitrate, then the registration that
// carries them all to the media task.
asio::awaitable<void> ServerDriver::on_server_synced(const ev::ServerSynced& synced) {
  carry_.has_logged_in = true;
  if (carry_.offline_since) {
    // The time is taken out before the send suspends, so one gap is reported once. Without a
    // recorded gap no reconnect event is sent.
    const std::uint64_t since = *carry_.offline_since;
    carry_.offline_since.reset();
    ClientEvent out = client_event(6);
    out.update = client::ClientUpdate{
        client::update::Reconnected{in_.server_id, in_.generation, since, wall_ms()}};
    co_await send_client_event(std::move(out));
  }
  own_session_ = synced.own_session;
  // Picks up a mute that arrived while the own session was still unknown.
  server_muted_ = muted_users_.contains(synced.own_session);
  bandwidth_ = synced.max_bandwidth;
  // Must precede the registration below, which copies the effective bitrate into its item.
  recompute_after_bandwidth(true);

  // The sending end travels to the media task inside the registration; the receiving end stays
  // with the driver in its voice link.
  auto [sender, receiver] =
      connection::make_channel<VoicePacket>(in_.runtime->executor(), kVoiceLinkCapacity);
  link_.reset();  // the media task forgets the older link first
  MediaControl item;
  item.kind = MediaControl::Kind::Register;
  item.generation = in_.generation;
  item.server_id = in_.server_id;
  item.link.emplace(std::move(sender));
  item.revision = revision_;
  item.bitrate = effective_;
  item.loss = loss_hint_;
  item.voice_allowed = voice_allowed_;
  item.self_mute = self_mute_;
  item.self_deaf = self_deaf_;
  (void)in_.media_control.try_send(std::move(item));
  // From here on send_silence finds a route. While there is no link it queues nothing.
  link_ = std::make_unique<VoiceLink>(std::move(receiver), in_.media_control, in_.server_id,
                                      in_.generation);
  // Queued behind the registration in the same queue. A user who is self-deafened gets no sound.
  if (!self_deaf_) {
    MediaControl sound;
    sound.kind = MediaControl::Kind::Sound;
    sound.generation = in_.generation;
    sound.server_id = in_.server_id;
    sound.sound = 0;
    (void)in_.media_control.try_send(std::move(sound));
  }
}

// Turns a chat message into a render entry and queues it. The entry takes its origin from the
// server key, the conversation and, for an own message, the id of the pending send.
asio::awaitable<void> ServerDriver::on_chat_message(const ev::ChatMessage& received) {
  // The server key needs the fingerprint that the Connected event delivered; until then a message
  // cannot be assigned to a history.
  if (!fingerprint_) co_return;
  // What the server itself writes to this user alone names no channel and no sender: it is
  // shown in the channel the user is in, where the server's messages to a channel appear,
  // rather than nowhere.
  std::optional<ev::ChatMessage> filed;
  if (received.target.kind == ev::ChatTargetKind::None && own_session_) {
    if (auto own = user_records_.find(*own_session_); own != user_records_.end()) {
      filed = received;
      filed->target = {ev::ChatTargetKind::Channel, own->second.channel, {}};
    }
  }
  // The message is copied only in the case above; otherwise the received one is used in place.
  const ev::ChatMessage& message = filed ? *filed : received;
  ChatRenderEntry entry;
  entry.server_id = in_.server_id;
  entry.generation = in_.generation;
  if (const auto* plain = std::get_if<ev::PlainChatBody>(&message.body)) {
    entry.body = plain->text;
    entry.format = kMarkupBody;
  } else {
    const auto& extension = std::get<session::proto::Message>(message.body);
    entry.body = extension.content;
    if (extension.format == kExtensionHtml) entry.format = kMarkupBody;
  }
  entry.author = message.sender_name;
  entry.time_ms = message.time_ms;
  entry.connection_key = connection_key_;
  // Direct messages are not marked as server history, even if the server offers it.
  entry.server_history = history_ && message.target.kind != ev::ChatTargetKind::Direct;
  entry.origin =
      chat_origin(message, history_server_key(in_.request.host, in_.request.port,
                                              in_.request.certificate_sha256, *fingerprint_));
  // Only an own message to a single user gets a recipient, and only while that user's record is
  // known.
  if (entry.origin && message.from_me && message.target.kind == ev::ChatTargetKind::User) {
    if (auto user = user_records_.find(message.target.id); user != user_records_.end()) {
      entry.origin->recipient = user->second;
    }
  }
  // Reading the id leaves the announcement in the list. It is removed when the acknowledgement or
  // a notice with the same id arrives.
  if (entry.origin) entry.origin->nonce = own_send_id(message, carry_.pending);
  // Waits for room: a burst the render queue cannot take at once holds this server's events
  // (and so the reading of its connection) back instead of losing messages. Only a queue with
  // no reader left loses one.
  if (co_await in_.chat_render.send(std::move(entry))) {
    overloaded_ = false;
    co_return;
  }
  // One failure event per run of failures: after the first, further losses stay silent until a
  // send succeeds and clears the flag.
  if (overloaded_) co_return;
  overloaded_ = true;
  ClientEvent out = client_event(13);
  out.text = std::string(kChatOverloaded);
  out.update = client::ClientUpdate{client::update::LocalHistoryFailed{out.text, true}};
  co_await send_client_event(std::move(out));
}

// Combines two sources: the live adjustments, keyed by certificate hash or else by name, and the
// saved choices with those of this run. A user without a hash gets a numeric key for the latter:
// generation 3 and session 5 give 12884901893, so a new connection does not reuse the choice of an
// old session number.
ServerDriver::PlaybackChoice ServerDriver::playback_choice(std::uint32_t session) {
  namespace choices = marvek::client::settings;
  const auto record = user_records_.find(session);
  const connection::UserRecord* sender = record != user_records_.end() ? &record->second : nullptr;
  bool locally_muted = false;
  float user_volume = 1.0F;
  // A session without a record has no key for the live adjustments and keeps the defaults, not
  // muted and volume 1.
  if (sender != nullptr) {
    const std::string& key = sender->hash ? *sender->hash : sender->name;
    // Peeked, as the choices and settings below: this lookup runs for every packet, and a
    // change it marked seen would never reach the loop's handling.
    in_.audio.peek([&](const AudioAdjustments& adjustments) {
      if (auto m = adjustments.local_mutes.find(key); m != adjustments.local_mutes.end()) {
        locally_muted = m->second;
      }
      if (auto v = adjustments.volumes.find(key); v != adjustments.volumes.end()) {
        user_volume = v->second;
      }
    });
  }
  // The user's saved choices are keyed by certificate hash; a user without one is keyed for
  // this run by the connection's generation and the session, as the desktop keys its menu.
  const choices::UserAudioKey audio_key =
      sender != nullptr && sender->hash ? choices::UserAudioKey{*sender->hash}
                                        : choices::UserAudioKey{(in_.generation << 32) | session};
  const auto [chosen_mute, server_volume] =
      in_.session_choices.peek([&](const SessionAudioChoices& run) {
        return in_.settings.peek([&](const Settings& settings) {
          const auto [muted, volume] = choices::user_volume(audio_key, settings, run);
          // The two user volumes multiply: 0.5 from the live adjustments and 0.8 from the saved
          // choice give 0.4. The server's volume stays separate until on_voice builds the frame.
          user_volume *= volume;
          return std::pair{muted, choices::server_volume(settings, in_.server_id)};
        });
      });
  // A mute from either source is enough.
  return {locally_muted || chosen_mute, user_volume, server_volume};
}

// Asks the media task to end what it holds of one sender. The item is offered once and a refusal
// by the queue is not reported.
void ServerDriver::send_silence(std::uint32_t session) {
  if (!link_) return;  // no route: the media task removed the server's streams
  MediaControl item;
  item.kind = MediaControl::Kind::Silence;
  item.generation = in_.generation;
  item.server_id = in_.server_id;
  item.session = session;
  (void)in_.media_control.try_send(std::move(item));
}

// Visits only senders whose frames were passed on since they were last silenced. Each newly muted
// one is silenced once and then forgotten, until on_voice hears it again.
void ServerDriver::silence_muted_senders() {
  for (auto it = heard_.begin(); it != heard_.end();) {
    if (playback_choice(*it).muted) {
      send_silence(*it);
      // Erasing invalidates the current iterator, so the loop continues from the one that erase
      // returns and advances only in the other branch.
      it = heard_.erase(it);
    } else {
      ++it;
    }
  }
}

// Decides for each packet whether it is played and how loud. The checks run from the widest to the
// narrowest: voice allowed at all, pending settings, a muted sender, then the user's own deafness.
asio::awaitable<void> ServerDriver::on_voice(ev::VoiceReceived&& voice) {
  if (!voice_allowed_) co_return;
  // A settings change the loop has not handled yet goes first, so the packet is played under the
  // settings the driver acts on (a relay-only switch ends the session here).
  if (in_.settings.has_changed()) {
    co_await handle_settings();
    if (ending_) co_return;
  }
  const PlaybackChoice choice = playback_choice(voice.sender);
  if (choice.muted) {
    // A mute the loop has not seen yet still ends what the worker holds of this sender.
    if (heard_.erase(voice.sender) != 0) send_silence(voice.sender);
    co_return;
  }
  // This comes before the deafness check, so a deafened user still sees who talks, while a muted
  // sender is not shown by this packet. The terminator packet marks the end of talking.
  co_await set_talking(voice.sender, !voice.terminator);
  if (self_deaf_) co_return;
  // Set only for senders whose frames go on to playback, so that silencing has something to end.
  heard_.insert(voice.sender);
  // The gains multiply into one factor: a packet gain of 1, a user volume of 0.4 and a server
  // volume of 0.5 play at 0.2. A full playback queue drops the frame, because waiting would delay
  // the packets behind it.
  PlaybackFrame frame{in_.server_id,   std::move(voice.opus),
                      voice.sequence,  in_.generation,
                      voice.sender,    voice.gain * choice.user_volume * choice.server_volume,
                      voice.terminator};
  (void)in_.voice_packets.try_send(std::move(frame));
}

void ServerDriver::on_ping(const ev::PingStats& stats) {
  const std::uint8_t hint = loss_hint(stats.good, stats.lost);
  // Small changes in loss are ignored, so an update goes out only when the hint has moved and not
  // with every ping.
  if (!loss_hint_moved(loss_hint_, hint)) return;
  loss_hint_ = hint;
  send_update(SoundCue::None);
}

// Returns true if the event should still be forwarded and false if it was consumed here. Chat
// events are always consumed; other messages are first matched against the history requests
// waiting for a reply.
asio::awaitable<bool> ServerDriver::on_extension_message(const ev::ExtensionMessage& extension) {
  const proto::ExtensionMessage& message = extension.message;
  if (const auto* chat = std::get_if<proto::ChatEvent>(&message)) {
    // New messages reach the desktop as chat messages; edits and deletions of a conversation
    // this server has a place for go to the change applier. The event itself stays here.
    if (!fingerprint_ || chat->conversation.size() != 16 || !chat->message) co_return false;
    const proto::Message& changed = *chat->message;
    // Kind 1 is an edit and kind 2 a deletion. Other kinds are left out here.
    if (changed.kind != 1 && changed.kind != 2) co_return false;
    MessageChangeItem change;
    std::copy(chat->conversation.begin(), chat->conversation.end(), change.conversation.begin());
    // Without a known channel for the conversation there is no place to apply the change.
    if (!conversation_channels_.contains(change.conversation)) co_return false;
    change.target = changed.target;
    // An edit carries new content, a deletion leaves it unset. The times come from different
    // fields as well.
    if (changed.kind == 1) {
      change.content = changed.content;
      change.time_ms = changed.edited_ms;
    } else {
      change.time_ms = changed.deleted_ms;
      change.moderated = changed.delete_reason == 1;
    }
    co_await apply_change(std::move(change));
    co_return false;
  }
  // Without a history tracker no reply can be matched, so the message counts as one to forward.
  ReplyRoute route =
      in_.history ? route_reply(*in_.history, {in_.server_id, in_.generation}, message, e2ee_)
                  : ReplyRoute{route::Forward{}};
  if (std::holds_alternative<route::Forward>(route)) co_return true;
  co_await on_routed(std::move(route), extension);
  co_return false;
}

// Carries out the decision of route_reply. The reply is still needed next to the route, because
// the route holds the original request while the page or the server's time is in the reply.
asio::awaitable<void> ServerDriver::on_routed(ReplyRoute route, const ev::ExtensionMessage& reply) {
  if (auto* failed = std::get_if<route::PageFailed>(&route)) {
    ClientEvent out = client_event(17);
    out.text = failed->text;
    out.update = client::ClientUpdate{client::update::ServerHistoryFailed{failed->text}};
    // The context comes from the stored request and tells the receiver which page failed.
    out.page_context = std::move(failed->entry.context);
    out.event = SessionEvent{reply};
    attach_chat_payload(out);
    co_await send_client_event(std::move(out));
  } else if (auto* refused = std::get_if<route::ChangeFailed>(&route)) {
    ClientEvent out = client_event(16);
    out.text = refused->text;
    // The last value tells what failed: 0 for an edit, 1 for a deletion, which is a request
    // without content.
    out.update = client::ClientUpdate{client::update::EditFailed{
        in_.server_id, refused->text,
        static_cast<std::uint8_t>(refused->entry.request.content ? 0 : 1)}};
    out.event = SessionEvent{reply};
    co_await send_client_event(std::move(out));
  } else if (auto* confirmed = std::get_if<route::ApplyChange>(&route)) {
    // The confirmed change is rebuilt from the stored request, since the acknowledgement only adds
    // the server's time. With another kind of reply the time keeps its default.
    const HistoryRequest& request = confirmed->entry.request;
    MessageChangeItem change;
    change.conversation = request.conversation;
    change.target = request.sequence;
    change.content = request.content;
    if (const auto* ack = std::get_if<proto::ChatAck>(&reply.message))
      change.time_ms = ack->server_ms;
    co_await apply_change(std::move(change));
  } else if (std::holds_alternative<route::Decrypt>(route)) {
    // The get throws if the reply is not a history page, so this route may be chosen for pages
    // only. The page is encoded again because the request carries bytes.
    const auto& page = std::get<proto::HistoryPage>(reply.message);
    session::identity::EndToEndRequest request;
    request.kind = kDecryptPageRequest;
    request.payload = proto::wire::encode(page);
    SessionCommand decrypt = connection::command::EndToEndRequest{std::move(request)};
    send_command(std::move(decrypt));
  } else if (auto* render = std::get_if<route::RenderPage>(&route)) {
    spawn_page_render(std::move(*render), std::get<proto::HistoryPage>(reply.message));
  }
}

// Queues an edit or deletion on the same render queue as chat messages, which keeps it behind the
// message it changes. Unlike on_chat_message it does not wait for room: a full queue loses the
// change, and the loss is reported once until a later change gets through.
asio::awaitable<void> ServerDriver::apply_change(MessageChangeItem change) {
  ChatRenderEntry entry;
  entry.server_id = in_.server_id;
  entry.generation = in_.generation;
  entry.connection_key = connection_key_;
  entry.server_history = history_;
  // For a change the author field carries the bound channel's number as text, not a person's name.
  if (auto channel = conversation_channels_.find(change.conversation);
      channel != conversation_channels_.end()) {
    entry.author = channel->second;
  }
  // Without a fingerprint the change is still queued, but with no origin.
  if (fingerprint_) {
    entry.origin = conversation_origin(
        change.conversation, history_server_key(in_.request.host, in_.request.port,
                                                in_.request.certificate_sha256, *fingerprint_));
  }
  entry.change = std::move(change);
  if (in_.chat_render.try_send(std::move(entry))) {
    changes_overloaded_ = false;
    co_return;
  }
  if (changes_overloaded_) co_return;
  changes_overloaded_ = true;
  ClientEvent out = client_event(13);
  out.text = std::string(kChangesOverloaded);
  out.update = client::ClientUpdate{client::update::LocalHistoryFailed{out.text, true}};
  co_await send_client_event(std::move(out));
}

// Renders a history page in a task of its own, so a long page does not hold up this server's
// events. The job owns the permit, the request entry and a copy of the page, since the event
// holding the page may be gone before rendering ends.
void ServerDriver::spawn_page_render(route::RenderPage route, const proto::HistoryPage& page) {
  auto job = std::make_unique<HistoryPageJob>(HistoryPageJob{std::move(route.permit),
                                                             std::move(route.entry),
                                                             std::nullopt,
                                                             {},
                                                             page,
                                                             {},
                                                             proto::history_page_encoded_len(page),
                                                             in_.events,
                                                             in_.storage,
                                                             client_body_renderer()});
  // Filed where the conversation's live messages and edits are.
  if (fingerprint_ && job->entry.context.server_history &&
      !job->entry.context.storage_key.empty()) {
    const auto bound = conversation_channels_.find(job->entry.conversation);
    // Uses the same server key and conversation binding as live messages. The placement stays
    // unset if the fingerprint, server history or the storage key is missing.
    job->placement = HistoryPlacement{
        history_server_key(in_.request.host, in_.request.port, in_.request.certificate_sha256,
                           *fingerprint_),
        server_conversation_key(job->entry.conversation,
                                bound != conversation_channels_.end() ? bound->second : "")};
  }
  if (in_.is_current) {
    // Captures copies of the check, the id and the generation instead of the driver, because the
    // detached job may outlive it.
    job->is_current = [check = in_.is_current, id = in_.server_id, g = in_.generation] {
      return check(id, g);
    };
  }
  // Moving the job in gives the task sole ownership, and detaching means that nothing here waits
  // for the result.
  in_.runtime->spawn(render_history_page(std::move(job))).detach();
}

// Finds the channel a conversation is bound to and turns its text back into a number. Gives
// nothing for an unbound conversation.
std::optional<std::uint32_t> ServerDriver::bound_channel(
    const connection::ConversationId& conversation) const {
  const auto bound = conversation_channels_.find(conversation);
  if (bound == conversation_channels_.end()) return std::nullopt;
  std::uint32_t channel = 0;
  const std::string& text = bound->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
  // The whole text must be a number: "42" gives 42, while "42x" stops early and an out-of-range
  // value reports an error, so both give nothing.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return channel;
}

// Turns end-to-end events into updates for the desktop, chat entries or storage requests. Each
// path returns true, so handle_event also forwards the original event.
asio::awaitable<bool> ServerDriver::on_end_to_end(const ev::E2ee& event) {
  if (const auto* status = std::get_if<ev::e2ee::ConversationStatus>(&event.inner)) {
    // The held command sees the status together with the bound channel before the desktop is told.
    held_.on_status(*status, bound_channel(status->conversation));
    ClientEvent out = client_event(0);
    client::ServerEvent update{client::ServerEventKind::ServerConversationInfo, std::nullopt, 0};
    update.model = client::ConversationInfoEvent{conversation_status_info(status->state),
                                                 status->conversation};
    out.update = client::ClientUpdate{
        client::update::ServerEventUpdate{in_.server_id, std::move(update), in_.generation}};
    co_await send_client_event(std::move(out));
    co_return true;
  }
  if (const auto* refused = std::get_if<ev::e2ee::PlaintextRefused>(&event.inner)) {
    ClientEvent out = client_event(0);
    client::ServerEvent update{client::ServerEventKind::ConversationNotice, std::nullopt, 0};
    update.model = client::ConversationNoticeEvent{
        std::string(kPlaintextRefused), refused->conversation,
        static_cast<std::int64_t>(std::min<std::uint64_t>(wall_ms(), kMaxWallMs))};
    out.update = client::ClientUpdate{
        client::update::ServerEventUpdate{in_.server_id, std::move(update), in_.generation}};
    co_await send_client_event(std::move(out));
    co_return true;
  }
  if (std::holds_alternative<ev::e2ee::EndToEndReady>(event.inner)) {
    // A command held back until encryption was ready is sent now, and only if on_ready says that
    // one is due.
    if (held_.on_ready()) {
      SessionCommand held = held_.command();
      send_command(std::move(held));
    }
    co_return true;
  }
  if (const auto* message = std::get_if<ev::e2ee::EncryptedMessage>(&event.inner)) {
    // Here, too, no entry is made before the fingerprint is known, but the event is still
    // forwarded.
    if (!fingerprint_) co_return true;
    const auto& record = message->message;
    ChatRenderEntry entry;
    entry.server_id = in_.server_id;
    entry.generation = in_.generation;
    entry.body.assign(record.payload.begin(), record.payload.end());
    entry.author = end_to_end_sender_name(record.sender_name, record.sender_identity);
    // The time is the local clock at arrival, clamped to the signed range.
    entry.time_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(wall_ms(), kMaxWallMs));
    entry.connection_key = connection_key_;
    entry.server_history = true;
    // Received (0) and own (1) messages belong to their conversation.
    if (record.kind <= 1) {
      entry.origin =
          conversation_origin(record.conversation,
                              history_server_key(in_.request.host, in_.request.port,
                                                 in_.request.certificate_sha256, *fingerprint_),
                              record.kind == 1);
    }
    // The send waits for room, so failure means that the queue has no reader left. The driver then
    // ends instead of reporting an overload as on_chat_message does.
    if (!co_await in_.chat_render.send(std::move(entry))) {
      // The events a session left behind are handled after its outcome is known; keep it.
      if (!exit_) exit_ = driver_outcome::Stopped{};
      ending_ = true;
    }
    co_return true;
  }
  if (const auto* acknowledged = std::get_if<ev::e2ee::SendAcknowledged>(&event.inner)) {
    StorageRequest request;
    request.kind = 7;
    request.server_id = in_.server_id;
    request.generation = in_.generation;
    request.payload = sequence_request(acknowledged->message, acknowledged->sequence);
    (void)co_await in_.storage.send(std::move(request));
    // The server's copy of the own message answers the desktop's pending send.
    ClientEvent echo = client_event(11);
    // The target is the bound channel if there is one, otherwise the conversation itself. The
    // payload returns as text so that the echo carries what was sent.
    echo.update = client::ClientUpdate{client::update::PendingSendEchoed{
        in_.server_id, std::string(acknowledged->payload.begin(), acknowledged->payload.end()),
        in_.generation,
        bound_channel(acknowledged->conversation)
            ? client::ConversationTarget::channel(*bound_channel(acknowledged->conversation))
            : client::ConversationTarget::server(acknowledged->conversation)}};
    co_await send_client_event(std::move(echo));
    co_return true;
  }
  // Failed sends and notices share one update that carries their text. For any other event the
  // pointer stays null and no update is sent.
  const std::string* text = nullptr;
  if (const auto* failed = std::get_if<ev::e2ee::SendFailed>(&event.inner)) text = &failed->text;
  if (const auto* notice = std::get_if<ev::e2ee::E2eeNotice>(&event.inner)) text = &notice->text;
  if (text != nullptr) {
    ClientEvent out = client_event(0);
    out.update =
        client::ClientUpdate{client::update::SendRefused{in_.server_id, *text, in_.generation}};
    co_await send_client_event(std::move(out));
  }
  co_return true;
}

}  // namespace marvek::client::native::driver
