#pragma once

// The client-to-server control messages: pure encoders and the senders that append (type, body)
// to the connection's outgoing frame list. ChannelState, UserState and Acl count against the
// send-rate estimate, updated at `now` before the body is encoded.

#include <cstddef>

#include "base/bytes.hpp"
#include "session/connection/state.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/send_rate.hpp"

namespace marvek::session::proto {

Bytes encode_authenticate(const Authenticate& message);
Bytes encode_channel_state(const ChannelState& message);
Bytes encode_user_state(const UserState& message);

using connection::ConnectionState;

void send_authenticate(ConnectionState& state, const Authenticate& message);
void send_ping(ConnectionState& state, const Ping& message);
void send_channel_remove(ConnectionState& state, const ChannelRemove& message);
void send_channel_state(ConnectionState& state, const ChannelState& message,
                        MonotonicClock::time_point now);
void send_user_remove(ConnectionState& state, const UserRemove& message);
void send_user_state(ConnectionState& state, const UserState& message,
                     MonotonicClock::time_point now);
void send_ban_list(ConnectionState& state, const BanList& message);
void send_acl(ConnectionState& state, const Acl& message, MonotonicClock::time_point now);
void send_query_users(ConnectionState& state, const QueryUsers& message);
void send_crypt_setup(ConnectionState& state, const CryptSetup& message);
void send_context_action(ConnectionState& state, const ContextAction& message);
void send_user_list(ConnectionState& state, const UserList& message);
void send_voice_target(ConnectionState& state, const VoiceTarget& message);
void send_permission_query(ConnectionState& state, const PermissionQuery& message);
void send_user_stats(ConnectionState& state, const UserStats& message);
void send_request_blob(ConnectionState& state, const RequestBlob& message);
// Extension type 0x4E36: the body 08 01 when on, empty when off.
void send_relay_only(ConnectionState& state, bool relay_only);

// Exact encoded lengths of the nested ACL group and ban records.
std::size_t chan_group_encoded_len(const ChanGroup& group);
std::size_t ban_entry_encoded_len(const BanEntry& entry);

}  // namespace marvek::session::proto
