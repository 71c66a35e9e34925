#pragma once

// The records the server-event handler keeps in the connection state besides the tables: blob
// budget, limit notices, the voice crypt slot, codec and plug-in data state, context actions,
// the ACL and account-lookup waits and the carried chat sends.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "session/connection/events.hpp"
#include "session/connection/records.hpp"
#include "session/connection/request_state.hpp"
#include "session/connection/stamp_counter.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/send_rate.hpp"

namespace marvek::session::connection {

inline constexpr std::size_t kMaxChannels = 4'096;
inline constexpr std::uint32_t kMaxChannelId = 0x7FFF'FFFF;
// Masks kept, those of removed channels included.
inline constexpr std::size_t kMaxPermissionMasks = 2 * kMaxChannels;
inline constexpr std::size_t kMaxUsers = 16'384;
inline constexpr std::size_t kMaxChannelLinks = 4'096;
// The entries of all link sets together. Without it 4,096 sets of 4,096 make 16.7 million
// entries (gigabytes with their reverse index); this allows 64 links to every channel of a full
// server, or 512 channels all linked to each other, far more than servers set up.
inline constexpr std::size_t kMaxLinkEntries = 262'144;
inline constexpr std::size_t kMaxListening = 256;
inline constexpr std::uint64_t kBlobBudget = 67'108'864;
inline constexpr std::size_t kMaxNameBytes = 512;
inline constexpr std::size_t kMaxHashBytes = 128;
inline constexpr std::size_t kMaxReasonBytes = 1'024;
inline constexpr std::size_t kMaxActionTextBytes = 256;
inline constexpr std::size_t kMaxBlobTextBytes = 262'144;
inline constexpr std::size_t kMaxAvatarBytes = 1'048'576;
inline constexpr std::size_t kMaxContextActions = 64;
inline constexpr std::size_t kMaxSubscribedChannels = 256;

// Plug-in data delivery budget: 64 messages and 65,536 bytes, refilled per second.
struct PluginTokens {
  double messages = 64;
  double bytes = 65'536;
  proto::MonotonicClock::time_point refilled{};
};

// The lookup requests deferred while an account lookup runs.
using QueryUsersRequest = DeferredQueryUsers;

// (shared with reqs) An unacknowledged send handed over by the driver.
struct CarriedSend {
  Bytes payload;
  ConversationId conversation{};
  MessageId message{};
  MessageTarget target;
};

}  // namespace marvek::session::connection
