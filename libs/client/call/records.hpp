#pragma once

// The call records a server entry keeps.

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/client/update_records.hpp"

namespace marvek::client::call {

inline constexpr std::size_t kMaxEndedCalls = 64;

// A call that ended: the own call, or one received from a sender of that authority.
struct EndedCall {
  enum class Origin : std::uint8_t { Own = 0, Received = 1 };
  Origin origin = Origin::Own;
  std::uint64_t sender_authority = 0;  // received calls only
  std::string link;
  client::ConversationTarget target;
  friend bool operator==(const EndedCall&, const EndedCall&) = default;
};

}  // namespace marvek::client::call
