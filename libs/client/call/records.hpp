#pragma once

// The call records a server entry keeps.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/client/update_records.hpp"

namespace marvek::client::call {

inline constexpr std::size_t kMaxEndedCalls = 64;
inline constexpr std::size_t kMaxReceivedCalls = 64;
inline constexpr std::size_t kCallBatch = 128;

using Receiver = std::pair<std::uint32_t, std::uint64_t>;  // session, authority

// The one call this client started, bound to the connection it was started on.
struct OutgoingCall {
  std::string server_id;
  std::string link;
  std::uint64_t generation = 0;
  std::uint64_t peer_authority = 0;  // direct calls only
  std::set<Receiver> notified;
  std::map<std::uint64_t, std::vector<Receiver>> batches;  // by plugin-data request id
  client::ConversationTarget target;
  std::uint8_t announce = 0;  // 0 no message wanted, 1 wanted, 2 posted
  friend bool operator==(const OutgoingCall&, const OutgoingCall&) = default;
};

// An open call card another user sent.
struct ReceivedCall {
  std::string link;
  std::uint64_t sender_authority = 0;
  client::ConversationTarget target;
  std::uint32_t sender = 0;
  // The server id of the chat message the sender announced the call with, once it arrived: the
  // call's id, which tells that message apart from other posts of the same link.
  std::optional<std::uint64_t> message_id;
  friend bool operator==(const ReceivedCall&, const ReceivedCall&) = default;
};

// A call that ended: the own call, or one received from a sender of that authority.
struct EndedCall {
  enum class Origin : std::uint8_t { Own = 0, Received = 1 };
  Origin origin = Origin::Own;
  std::uint64_t sender_authority = 0;  // received calls only
  std::string link;
  client::ConversationTarget target;
  std::optional<std::uint64_t> message_id;  // a received call's announcing message, when seen
  friend bool operator==(const EndedCall&, const EndedCall&) = default;
};

}  // namespace marvek::client::call
