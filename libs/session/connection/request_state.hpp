#pragma once

// The records the request handler, command admission and the voice-intent code keep in the
// connection state between commands: outstanding ACL queries and account lookups, the queue of
// outgoing text messages, and the voice intent with its registered targets and mute state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/events.hpp"
#include "session/proto/send_rate.hpp"

namespace marvek::session::connection {

using RequestClock = proto::MonotonicClock;

// One outstanding ACL query, kept under its channel until the server's ACL answer arrives.
struct AclRequestEntry {
  enum class Kind : std::uint8_t { Plain = 0, Tracked = 1 };
  std::uint64_t channel_stamp = 0;
  Kind kind = Kind::Plain;
  std::uint64_t query = 0;  // 0 for a plain query
  friend bool operator==(const AclRequestEntry&, const AclRequestEntry&) = default;
};

// The one account lookup that may run: a barrier Ping went out, and the QueryUsers for the name
// follows its echo.
struct PendingLookup {
  std::string name;  // trimmed
  std::uint64_t query = 0;
  std::uint32_t channel = 0;
  std::uint64_t channel_stamp = 0;
  std::uint32_t own_session = 0;
  std::uint64_t own_stamp = 0;
  std::uint64_t barrier = 0;
  bool sent = false;
  friend bool operator==(const PendingLookup&, const PendingLookup&) = default;
};

// An own plain message written to the server and not yet shown: a barrier Ping went out behind
// it, and the server, which reads in order, answers a text it refuses before that Ping's echo.
struct HeldOwnMessage {
  std::uint64_t barrier = 0;
  RequestClock::time_point written{};
  event::ChatMessage message;
  std::uint64_t preview = 0;  // the local id of a link-preview message
};
// More held at once show the oldest at once rather than wait.
inline constexpr std::size_t kMaxHeldOwnMessages = 64;
// A server that never echoes the barrier does not keep a message from being shown.
inline constexpr std::chrono::seconds kHeldOwnMessageLimit{10};

// A QueryUsers request that waits for the running account lookup to end.
struct DeferredQueryUsers {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> names;
  friend bool operator==(const DeferredQueryUsers&, const DeferredQueryUsers&) = default;
};
inline constexpr std::size_t kMaxDeferredQueryUsers = 16;

// A link-preview message's own authority: what the desktop built it for, and until when.
struct PreviewSend {
  ScopeSnapshot scope;
  ServerLimits limits;
  RequestClock::time_point deadline;
  std::uint64_t local_id = 0;
};

// A text that goes into a persistent conversation of a history server.
struct ConversationSend {
  Bytes payload;
  ConversationId conversation{};
  MessageId message{};
  MessageTarget target;
  bool resend = false;
};

struct QueuedSend {
  std::optional<std::uint64_t> recipient_stamp;
  std::string body;         // exactly as TextMessage.message
  std::string source_text;  // as the user wrote it
  std::optional<PreviewSend> preview;
  std::optional<ConversationSend> conversation_send;
  MessageTarget target;
  bool rich = false;
};

// The outgoing text messages, paced by the send bucket.
struct SendQueue {
  std::deque<QueuedSend> items;
  std::uint64_t sent = 0;    // records taken from the queue
  std::uint64_t queued = 0;  // records added
  bool waiting = false;      // a SendQueueWaiting went out for a full bucket
};

// The voice intent shared between the runtime's entry for a server and its connection: bits 0-4
// the transmit target (0 normal talking, 1-30 a registered target, 31 suspended), bits 5-63 the
// revision. Changed only by compare-and-swap of the whole word.
struct VoiceIntentCell {
  std::atomic<std::uint64_t> word{0};
};
using SharedVoiceIntent = std::shared_ptr<VoiceIntentCell>;

inline constexpr std::uint32_t kTransmitSuspended = 31;
inline constexpr std::uint32_t kMaxVoiceTargetId = 30;
inline constexpr std::chrono::milliseconds kMuteConfirmInterval{1500};
inline constexpr std::uint8_t kMuteResends = 5;

// The voice fields of a connection; all but the cell belong to the connection task.
struct VoiceState {
  SharedVoiceIntent cell = std::make_shared<VoiceIntentCell>();
  std::uint64_t intent_revision = 0;
  std::uint32_t transmit_target = 0;
  std::map<std::uint32_t, ScopeSnapshot> registered_targets;
  bool self_muted = false;  // with deafen, which the loop keeps as `self_deafened`
  std::optional<RequestClock::time_point> mute_confirm_deadline;
  std::uint8_t mute_resends_left = 0;
};

}  // namespace marvek::session::connection
