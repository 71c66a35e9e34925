#pragma once

// The state of one server connection, owned by its connection loop and lent call by call to the
// server-message handler, the request handler, command admission and the voice-intent code.
// Each group of fields belongs to the code named above it; add fields to your own group.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/extension_state.hpp"
#include "session/connection/identity_link.hpp"
#include "session/connection/model_state.hpp"
#include "session/connection/pacing_queue.hpp"
#include "session/connection/records.hpp"
#include "session/connection/request_state.hpp"
#include "session/connection/tables.hpp"
#include "session/connection/tick_types.hpp"
#include "session/proto/send_rate.hpp"
#include "session/udp/path.hpp"

namespace marvek::session::connection {

// One control frame waiting to be written: a control or extension type and its body.
struct OutgoingFrame {
  std::uint16_t type = 0;
  Bytes body;
  friend bool operator==(const OutgoingFrame&, const OutgoingFrame&) = default;
};

// The tables (own session, users, channels, capabilities, cached permissions) are the base so
// that everything reading `ConnectionTables` reads the live connection.
struct ConnectionState : ConnectionTables {
  explicit ConnectionState(proto::MonotonicClock::time_point created = clock::steady_now())
      : send_rate(proto::SendRateEstimate::created_at(created)), plugin_send_bucket{0.0, created} {}

  // --- Writing: appended by the senders, written to the stream in this order.
  std::deque<OutgoingFrame> outgoing;
  proto::SendRateEstimate send_rate;
  // The driver's event channel; every event of the connection task goes out through it
  // (`emit_event`, or `try_emit_counted` for plugin data).
  EventSender events;

  // --- Login, loop, tick, pings, send pacing and the UDP voice path.
  bool synced = false;
  // The UDP voice path; absent when its socket could not be opened (voice then uses the tunnel).
  std::optional<udp::UdpVoicePath> voice_crypt;
  // Mumble 64-bit form, 0 while unknown (shared with the server model).
  std::uint64_t server_version = 0;
  // Control-connection round trips (shared with the server model).
  TcpPingStats tcp_ping;
  // Received voice is dropped while set (shared with the requests).
  bool self_deafened = false;
  // ACL commands waiting for room in the send bucket (`send_rate` above is the bucket; see
  // connection/pacing.hpp), at most 16 entries and 16 MiB of estimates.
  std::deque<AclQueueEntry> acl_queue;
  std::uint64_t acl_queued_bytes = 0;

  // --- Server model: dispatch, channel tree, users, texts, administration replies, server
  // configuration, crypt set-up, tunnelled voice and plugin data. The cached permissions are
  // the tables' `permissions`.
  std::uint64_t blob_bytes = 0;  // descriptions, comments and avatars held
  // For each channel id, the channels whose link sets hold it; only the server-event handler
  // changes link sets, and it keeps this index with them.
  std::map<std::uint32_t, std::set<std::uint32_t>> link_holders;
  std::size_t link_entries = 0;  // members of all link sets, at most kMaxLinkEntries
  std::set<std::string> shown_limit_notices;
  ServerConfigRecord server_config;
  std::optional<std::string> welcome_text;
  bool opus = false;
  std::set<std::uint32_t> legacy_codec_sessions;
  PluginTokens plugin_tokens;
  // Plug-in data not delivered (shared with loop: the frame reader's count of drained frames).
  std::shared_ptr<std::atomic<std::uint64_t>> plugin_dropped =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::map<std::string, ContextActionRecord> context_actions;
  std::optional<std::uint32_t> pending_rejoin;
  std::vector<CarriedSend> carried_sends;

  // --- Requests: session commands, channel/user/list requests, ACL queries and lookups,
  // outgoing text, voice intents and command admission.
  // The clock of the request code (mute confirmation, link-preview deadlines, pacing of the
  // send queue) and of the plug-in data budget; tests replace it.
  std::function<RequestClock::time_point()> request_now = [] { return clock::steady_now(); };
  // The wall clock of the connection's stamps (event times, ping timestamps); the loop's.
  std::function<std::chrono::system_clock::time_point()> wall_now = [] {
    return clock::wall_now();
  };
  std::map<std::uint32_t, AclRequestEntry> acl_requests;
  std::optional<PendingLookup> pending_lookup;
  std::deque<DeferredQueryUsers> lookup_queue;
  SendQueue send_queue;
  // Own plain messages written and held until the server has read them (outgoing text).
  std::deque<HeldOwnMessage> held_own_messages;
  // The voice intent, registered targets and own mute requests (`self_deafened` is the loop's
  // field above).
  VoiceState voice;
  // The server model above keeps `server_config`, `context_actions`, `opus` and `plugin_dropped`.

  // --- Extension protocol: extension replies and messages, extension requests, identity link.
  // The conversation bound to each channel (shared with the server model, which fills it from
  // ChannelInfo).
  std::map<std::uint32_t, ConversationId> channel_conversations;
  DirectConversations direct_conversations;
  // Extension chat sends not yet acknowledged, by request id (shared with the send queue, whose
  // pump writes them).
  std::map<std::uint64_t, QueuedChatSend> queued_sends;
  // Channels whose conversations were subscribed on this connection; at most 256.
  std::set<std::uint32_t> subscribed_channels;
  // The last extension request id the connection issued itself (without bit 63).
  std::uint64_t request_counter = 0;
  // The link to the identity service, on servers that name a key-transparency log.
  std::optional<KeyTransparencySession> kt_session;
  // Whether plug-in data from the server is passed on (shared with the server model).
  bool plugin_data_enabled = false;
  // Outgoing plug-in data: 2 per second, bursts of 10.
  PluginSendBucket plugin_send_bucket;
};

}  // namespace marvek::session::connection
