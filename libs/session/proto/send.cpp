/*
 * Encodes typed control messages and appends each one as a frame, a type number plus body bytes,
 * to the back of state.outgoing, so frames keep call order. Nothing here transmits them. The
 * senders that take a time also raise state.send_rate, the level that SendRateEstimate::gate()
 * tests. No sender calls gate() itself, so a message is queued even when the estimate is over its
 * allowance.
 */
#include "session/proto/send.hpp"

#include "session/proto/control.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::proto {

namespace {

// Queues without touching send_rate, so a sender for a counted kind has to call update() itself,
// as send_acl does.
template <class T>
void append(ConnectionState& state, ControlMessageType type, const T& message) {
  state.outgoing.push_back({type_number(type), wire::encode(message)});
}

}  // namespace

// The encoders return the body alone, without a type number, and touch no connection state.
Bytes encode_authenticate(const Authenticate& message) { return wire::encode(message); }
Bytes encode_channel_state(const ChannelState& message) { return wire::encode(message); }
Bytes encode_user_state(const UserState& message) { return wire::encode(message); }

void send_authenticate(ConnectionState& state, const Authenticate& message) {
  state.outgoing.push_back(
      {type_number(ControlMessageType::Authenticate), encode_authenticate(message)});
}

void send_ping(ConnectionState& state, const Ping& message) {
  append(state, ControlMessageType::Ping, message);
}

void send_channel_remove(ConnectionState& state, const ChannelRemove& message) {
  append(state, ControlMessageType::ChannelRemove, message);
}

// Counted when queued: update() drains the level to now, then adds 1.0, so two calls at the same
// instant on an empty estimate leave it at 2.0.
void send_channel_state(ConnectionState& state, const ChannelState& message,
                        MonotonicClock::time_point now) {
  state.send_rate.update(now);
  state.outgoing.push_back(
      {type_number(ControlMessageType::ChannelState), encode_channel_state(message)});
}

void send_user_remove(ConnectionState& state, const UserRemove& message) {
  append(state, ControlMessageType::UserRemove, message);
}

void send_user_state(ConnectionState& state, const UserState& message,
                     MonotonicClock::time_point now) {
  state.send_rate.update(now);
  state.outgoing.push_back(
      {type_number(ControlMessageType::UserState), encode_user_state(message)});
}

void send_ban_list(ConnectionState& state, const BanList& message) {
  append(state, ControlMessageType::BanList, message);
}

void send_acl(ConnectionState& state, const Acl& message, MonotonicClock::time_point now) {
  state.send_rate.update(now);
  append(state, ControlMessageType::ACL, message);
}

void send_query_users(ConnectionState& state, const QueryUsers& message) {
  append(state, ControlMessageType::QueryUsers, message);
}

void send_crypt_setup(ConnectionState& state, const CryptSetup& message) {
  append(state, ControlMessageType::CryptSetup, message);
}

void send_context_action(ConnectionState& state, const ContextAction& message) {
  append(state, ControlMessageType::ContextAction, message);
}

void send_user_list(ConnectionState& state, const UserList& message) {
  append(state, ControlMessageType::UserList, message);
}

void send_voice_target(ConnectionState& state, const VoiceTarget& message) {
  append(state, ControlMessageType::VoiceTarget, message);
}

void send_permission_query(ConnectionState& state, const PermissionQuery& message) {
  append(state, ControlMessageType::PermissionQuery, message);
}

void send_user_stats(ConnectionState& state, const UserStats& message) {
  append(state, ControlMessageType::UserStats, message);
}

void send_request_blob(ConnectionState& state, const RequestBlob& message) {
  append(state, ControlMessageType::RequestBlob, message);
}

// The type number comes from extension_type, while append() takes a ControlMessageType, so the
// frame is built here. Switching off also queues a frame, one with an empty body.
void send_relay_only(ConnectionState& state, bool relay_only) {
  state.outgoing.push_back(
      {extension_type::kRelayOnlyRequest, wire::encode(RelayOnlyRequest{relay_only})});
}

// Covers the record's own fields only, not the key and length prefix that an enclosing message
// puts before it.
std::size_t chan_group_encoded_len(const ChanGroup& group) { return wire::encoded_len(group); }
std::size_t ban_entry_encoded_len(const BanEntry& entry) { return wire::encoded_len(entry); }

}  // namespace marvek::session::proto
