#pragma once

// What the connection keeps for the extension protocol of a marvek server: the conversations it
// knows (bound to channels, and direct ones), the chat sends the server has not acknowledged yet,
// and the conversation sends waiting to go again.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "base/bytes.hpp"
#include "session/connection/events.hpp"
#include "session/connection/records.hpp"
#include "session/connection/tables.hpp"
#include "session/proto/extension_messages.hpp"

namespace marvek::session::connection {

// Ids the connection issues itself carry bit 63; the identity service's carry the top bits 01.
inline constexpr std::uint64_t kOwnRequestBit = 0x8000'0000'0000'0000ULL;
inline constexpr std::uint64_t kIdentityRequestBits = 0x4000'0000'0000'0000ULL;
constexpr bool is_own_request(std::uint64_t id) noexcept { return (id & kOwnRequestBit) != 0; }
constexpr bool is_identity_request(std::uint64_t id) noexcept { return (id >> 62) == 1; }

// An extension chat send (0x4E01) written under a request id and not yet acknowledged.
struct QueuedChatSend {
  Bytes payload;
  ConversationId conversation{};
  MessageId message{};
  MessageTarget target;
  std::uint32_t attempt = 1;  // 1 for the first send of a message id
  friend bool operator==(const QueuedChatSend&, const QueuedChatSend&) = default;
};

// Direct conversations by id, ordered as big-endian bytes (std::array compares that way).
using DirectConversations = std::map<ConversationId, proto::Direct>;
inline constexpr std::size_t kMaxDirectConversations = 1'024;

// A 16-byte id, or none for any other length.
std::optional<ConversationId> conversation_id_of(ByteView bytes) noexcept;

// The Direct entry as the connection keeps it.
proto::Direct clone_direct_entry(const proto::Direct& entry);

// The peer of a direct conversation: the first present user registered under the account its
// record names; none for a record that names account 0.
std::optional<UserRecord> find_direct_peer(const DirectConversations& directs, const UserMap& users,
                                           const ConversationId& conversation);

}  // namespace marvek::session::connection

namespace marvek::session::connection {

// The client's own limit on outgoing plug-in data.
struct PluginSendBucket {
  double level = 0.0;
  std::chrono::steady_clock::time_point last;
};

}  // namespace marvek::session::connection
