#pragma once

// Send pacing: one leaky bucket for the whole connection, so that bursts of user actions stay
// under the server's message-rate limit, and the bounded queue that holds ACL commands until the
// bucket has room. ACL edits are large and come in bursts; what could never be sent safely is
// refused when it arrives, not when it would go out.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/error.hpp"
#include "session/connection/pacing_queue.hpp"
#include "session/connection/state.hpp"
#include "session/proto/send_rate.hpp"

namespace marvek::session::connection {

// The bucket is the connection's send-rate estimate, which the counting writers already charge;
// a second bucket would let the two disagree.
using SendBucket = proto::SendRateEstimate;
using Instant = proto::MonotonicClock::time_point;

inline SendBucket& send_bucket(ConnectionState& state) noexcept { return state.send_rate; }
inline const SendBucket& send_bucket(const ConnectionState& state) noexcept {
  return state.send_rate;
}

// Level after the login's Authenticate and initial UserState.
inline constexpr double kLoginBucketLevel = 2.0;

// One message goes out: drains to `now`, then adds 1.
void charge_send_bucket(SendBucket& bucket, Instant now);
// Drains to `now` without charging.
void decay_send_bucket(SendBucket& bucket, Instant now);
// Whether one more message fits at the bucket's current level (decay first).
bool send_bucket_has_room(const SendBucket& bucket) noexcept;
// The instant at which one more queued message fits, with one millisecond to spare so that a
// timer firing then always finds room.
Instant send_bucket_next_admit(const SendBucket& bucket);

inline constexpr std::size_t kAclQueueEntries = 16;
inline constexpr std::uint64_t kAclQueueBytes = 16'777'216;
inline constexpr std::uint64_t kAclEntryBytes = 8'388'607;

namespace acl_text {
inline constexpr std::string_view kUnsafe =
    "This ACL exceeds the safe send limits; no rules were sent.";
inline constexpr std::string_view kFull =
    "The bounded ACL send queue is full. Your draft is retained; wait before retrying.";
inline constexpr std::string_view kUnavailable =
    "The original connection or channel is unavailable.";
inline constexpr std::string_view kTooManyTargets =
    "The ACL action authority exceeds its bounded target limit.";
inline constexpr std::string_view kExpired =
    "The original ACL action expired or its permissions changed. Reopen permissions on the "
    "intended channel.";
}  // namespace acl_text

// Whether a command (its effective one) is an ACL command that goes through the queue.
bool is_acl_command(const SessionCommand& command) noexcept;

// The byte estimate of an ACL command (effective one); saturating.
std::uint64_t acl_estimate(const SessionCommand& command) noexcept;

// Whether the rules and groups of a SaveAcl exceed the editor's safe limits.
bool acl_exceeds_limits(const command::SaveAcl& save) noexcept;

// How a refusal is reported: a failed AclResult, a failed AccountLookupResult, or a Notice.
struct AclRefusal {
  enum class Kind : std::uint8_t { AclResult, AccountLookup, Notice };
  Kind kind = Kind::Notice;
  std::uint64_t query = 0;
  std::string text;
  friend bool operator==(const AclRefusal&, const AclRefusal&) = default;
};

// The report for refusing `command` with `text`, its kind taken from the effective command.
AclRefusal acl_refusal(const SessionCommand& command, std::string_view text);

// Admits one ACL command into the queue, scoping an unscoped one to the own user and its
// channel; gives the refusal to report when it is not queued.
std::optional<AclRefusal> queue_acl_command(ConnectionState& state, SessionCommand&& command);

// The release step: decays the bucket to `now` and, when one more message fits, takes the first
// queued command (its estimate leaves the byte count). Nothing when the queue is empty or the
// bucket is full.
std::optional<SessionCommand> take_released_acl(ConnectionState& state, Instant now);

// The loop's wake-up for the ACL queue: nothing while it is empty.
std::optional<Instant> acl_queue_wakeup(const ConnectionState& state);

// Emits the one event of a refusal. Fails only when the event receiver is gone.
// Taken by reference: see ARCHITECTURE.md on strings in coroutine arguments.
boost::asio::awaitable<Result<void, ConnectionError>> report_acl_refusal(AclRefusal&& refusal,
                                                                         EventSender& events);

}  // namespace marvek::session::connection
