#pragma once

// The client model: the desktop's picture of every saved server. The `Client` root holds one
// `ServerEntry` per saved server and the queue of notices through which the model tells the
// desktop what to do next. It lives on the UI thread; only the two id counters are shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "client/call/records.hpp"
#include "client/client/update_records.hpp"
#include "client/native/handle.hpp"
#include "client/timeline/row.hpp"
#include "core/servers.hpp"
#include "core/share.hpp"
#include "session/connection/events.hpp"
#include "session/connection/records.hpp"
#include "session/connection/tables.hpp"
#include "session/proto/extension_messages.hpp"

namespace marvek::client::client {

using session::connection::UserRecord;

inline constexpr std::size_t kMaxNoticeLines = 200;
inline constexpr std::size_t kMaxRows = 1'000;
inline constexpr std::size_t kMaxServerConversations = 4'096;
inline constexpr std::size_t kMaxUserNames = 4'096;
inline constexpr std::size_t kMaxTypingUsers = 64;
inline constexpr std::size_t kMaxPendingOpens = 16;
inline constexpr std::size_t kMaxPendingChanges = 256;
inline constexpr std::uint64_t kUserNameBudget = 1'024;
// Past this many delivered avatar hashes the set is cut down to the users present.
inline constexpr std::size_t kMaxDeliveredTextures = 1'023;
inline constexpr std::int32_t kDirectPosition = std::numeric_limits<std::int32_t>::max();

// Unique numbers for UI identity, never reused within a run. Rows and notice lines count apart.
using timeline::next_row_id;
std::uint64_t next_notice_id() noexcept;

using timeline::MessageRow;

// A notice (system) or an activity line of what the server's users did.
struct NoticeLine {
  std::string text;
  std::uint64_t id = 0;  // from next_notice_id
  std::int64_t time_ms = 0;
  bool system = false;
  friend bool operator==(const NoticeLine&, const NoticeLine&) = default;
};

// The server's summary of one conversation with a user.
struct DirectSummary {
  ConversationId id{};
  std::string peer_name;
  std::string second;
  std::uint64_t latest = 0;
  std::uint64_t read = 0;
  std::uint32_t peer_id = 0;
  friend bool operator==(const DirectSummary&, const DirectSummary&) = default;
};

struct ConversationRecord {
  std::int32_t id = 0;
  ConversationTarget target;
  std::string title;
  std::string subtitle;
  std::string key;
  std::vector<MessageRow> rows;
  std::deque<NoticeLine> notices;  // oldest first, at most kMaxNoticeLines
  std::string description;
  std::optional<UserRecord> peer;
  // The peer's session was removed on this connection: whoever takes their name and session
  // later is someone else, and a peer without a certificate is not found by those again.
  bool peer_left = false;
  std::optional<ConversationInfo> info;
  std::optional<std::uint32_t> parent;
  std::int32_t position = 0;
  std::set<std::uint32_t> linked_channels;
  std::uint32_t max_users = 0;
  bool channel_flag = false;
  std::uint64_t description_version = 0;
  std::int64_t read_marker = 0;
  std::uint64_t unread = 0;  // at most 999
  bool has_unread = false;
  std::uint64_t new_below = 0;
  std::map<std::uint32_t, std::uint64_t> typing;  // session -> now_ms, at most kMaxTypingUsers
  std::optional<ConversationId> server_conversation_id;
  std::optional<std::int64_t> before_seq;
  std::optional<std::int64_t> after_seq;
  bool missed_newer = false;
  bool history_start_reached = false;
  bool history_end_reached = false;
  bool history_requesting = false;
};

// An instruction to the desktop, drained in order after each batch of updates.
struct ConnectionNotice {
  enum class Kind : std::uint8_t {
    SavedServersChanged = 0,
    SaveServersNow = 1,
    OpenConversation = 2,
    LoginRejected = 3,
    TimelineChanged = 5,
    StatusLine = 6,
    LocalHistoryRecovered = 7,
    ScrollToLatest = 8,
    DesktopNotification = 9,
    CapabilitiesChanged = 10,
    ReconnectGap = 11,
    MessageChangeApplied = 12,
    SearchResults = 13,
    TargetedItems = 14,
    UserTexture = 15,
    ShareLinkReady = 16,
  };
  Kind kind = Kind::SavedServersChanged;
  std::string server_id;
  std::int32_t conversation = 0;
  MessageId message{};
  std::string text;         // status line, rejection message, notification body, target name
  std::string title;        // notification title, texture key
  std::uint8_t reason = 0;  // rejection reason, target kind
  std::int64_t first = 0;   // offline since, page anchor
  std::int64_t second = 0;  // back since
  bool applied = false;
  bool lasting = false;  // a status line that a later successful store leaves in place
  std::vector<std::string> items;
  Bytes payload;  // the decoded image or the search reply, passed on whole
  std::optional<core::share::ShareInvite> invite;  // a share link that is ready
  friend bool operator==(const ConnectionNotice&, const ConnectionNotice&) = default;
};

// The connection's latest ping report. The report as a whole counts as absent while the
// transport is unknown (`tcp_forced` absent), which every disconnect and reconnect restores.
struct Statistics {
  float udp_ping_avg = 0;
  std::uint32_t udp_ping_count = 0;
  float tcp_ping_avg = 0;
  std::uint32_t tcp_ping_count = 0;
  bool udp_active = false;
  std::optional<bool> tcp_forced;  // absent until the transport is known
  float udp_ping_var = 0;          // ms squared
  float tcp_ping_var = 0;
  // The voice packets from the server as the UDP path's decryption counted them.
  std::uint32_t good = 0;
  std::uint32_t late = 0;
  std::uint32_t lost = 0;
  std::uint32_t resync = 0;
  friend bool operator==(const Statistics&, const Statistics&) = default;
};

// What the server answered about an own message before the message itself arrived.
struct DeliveryResult {
  bool accepted = false;
  std::uint64_t value = 0;
  friend bool operator==(const DeliveryResult&, const DeliveryResult&) = default;
};

// The recovery of one conversation's history after a reconnect: it walks the server's history
// forward from what the local history holds, in bounded steps.
struct HistoryRecovery {
  ConversationId conversation{};
  std::optional<std::uint64_t> started_at{};  // the entry's recovery counter when it started
  std::optional<std::int64_t> scan_cursor{};  // the last sequence the latest batch reported
  std::optional<std::int64_t> end_marker{};   // the sequence recovery must reach
  bool retry_scheduled = false;
  std::uint64_t retry_at = 0;                    // monotonic ms
  std::optional<std::uint64_t> start_time{};     // monotonic ms of the run's first step
  std::optional<native::PageContext> pending{};  // the recovery page asked for
  std::int64_t position = 0;                     // complete up to this sequence
  std::int64_t base_position = 0;                // the position when the run started
  std::uint64_t received_bytes = 0;              // of the run's accepted batches
  bool needs_work = false;
  bool failed = false;
  std::uint8_t steps = 0;
  friend bool operator==(const HistoryRecovery&, const HistoryRecovery&) = default;
};

// A change to a message that had not arrived yet, with when it was buffered (monotonic ms).
struct PendingChange {
  ConversationId conversation{};
  std::int64_t message_id = 0;
  timeline::RowChange change;
  std::uint64_t buffered_ms = 0;
  friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

struct ServerEntry {
  // Identity and saved record.
  std::string id;
  std::string name;
  core::servers::ServerBookmark bookmark;
  std::uint64_t revision = 0;

  // Connection.
  enum class Connection : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };
  Connection connection = Connection::Disconnected;
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> own_session;
  std::vector<std::string> capabilities;
  bool history = false;
  bool e2ee = false;
  std::optional<session::proto::Policy> policy;
  std::optional<session::connection::ServerConfigRecord> server_config;
  std::optional<std::string> server_key_id;
  std::uint8_t encryption_status = 0;
  std::uint8_t opus_support = 2;  // 0 no, 1 yes, 2 not reported yet
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pending_sends;  // [first, end)
  std::optional<std::string> share_request;
  std::optional<std::string> own_target_name;
  std::vector<std::string> pending_channel_path;
  std::optional<std::string> reconnect_text;
  std::optional<CertificateConfirmation> certificate_confirmation;
  std::optional<std::string> closing_message;
  Statistics statistics;
  std::array<std::optional<std::string>, 7> audio_devices;
  std::array<std::optional<float>, 2> audio_measurement;
  std::uint32_t audio_health = 0;
  bool self_mute = true;
  bool self_deaf = false;

  // Status texts.
  std::string voice_status = "Audio disconnected";
  std::optional<std::string> status;
  std::optional<std::uint64_t> status_mark;
  std::optional<std::string> timed_status;
  std::uint64_t timed_status_deadline = 0;
  std::optional<std::string> suggestions;

  // Users and channels.
  std::map<std::uint32_t, UserRecord> users;
  std::set<std::uint32_t> channel_ids;
  bool channel_tree_dirty = false;
  std::map<std::uint32_t, bool> expanded;
  std::map<std::uint32_t, std::uint32_t> channel_permissions;
  // The permission queries asked per channel, for the description version they were asked at.
  struct PermissionQuery {
    std::uint64_t version = 0;
    std::uint64_t next_ms = 0;
    std::uint8_t attempts = 0;
    friend bool operator==(const PermissionQuery&, const PermissionQuery&) = default;
  };
  std::map<std::uint32_t, PermissionQuery> permission_requests;
  std::set<std::uint32_t> legacy_codec_users;
  std::set<std::uint32_t> marked_sessions;
  std::map<std::uint32_t, std::string> user_names;  // at most kMaxUserNames
  std::set<std::uint32_t> user_name_queries;
  std::uint64_t user_name_budget = kUserNameBudget;
  std::optional<session::connection::AclReport> acl;
  std::optional<session::connection::event::AclResult> acl_reply;
  std::optional<session::connection::event::AccountLookupResult> acl_check;
  std::optional<std::vector<session::proto::User>> registered_users;
  std::optional<std::vector<session::proto::BanEntry>> ban_list;
  std::vector<session::connection::ContextActionRecord> context_actions;
  std::map<std::uint32_t, session::connection::UserStatsReport> user_statistics;
  std::set<std::string> texture_requests;
  std::set<std::string> delivered_textures;

  // Conversations.
  std::vector<ConversationRecord> conversations;  // always holds id 0
  std::map<ConversationId, ConversationInfo> server_conversations;
  std::map<ConversationId, DirectSummary> direct_conversations;
  std::map<MessageId, DeliveryResult> delivery_results;  // by own request id
  std::uint64_t recovery_counter = 0;
  std::map<std::int32_t, HistoryRecovery> history_recovery;  // by conversation id
  std::deque<PendingChange> pending_changes;  // oldest first, at most kMaxPendingChanges

  // Calls.
  std::deque<::marvek::client::call::EndedCall> ended_calls;         // oldest first, at most 64
  std::vector<::marvek::client::call::ReceivedCall> received_calls;  // at most 64

  ConversationRecord* find_conversation(std::int32_t conversation_id);
  const ConversationRecord* find_conversation(std::int32_t conversation_id) const;
};

// The own message in flight, at most one.
struct PendingSend {
  struct AwaitingAck {
    std::uint64_t request_id = 0;
    std::string text{};  // as typed
    friend bool operator==(const AwaitingAck&, const AwaitingAck&) = default;
  };
  struct AwaitingEcho {
    ConversationTarget target;
    std::string text;
    // The text as the connection converts it for a plain server, which its echo carries.
    std::optional<std::string> converted{};
    friend bool operator==(const AwaitingEcho&, const AwaitingEcho&) = default;
  };
  std::variant<AwaitingAck, AwaitingEcho> awaiting;
  std::string server_id;
  // The status revision the send set, when it set one.
  std::optional<std::uint64_t> status_revision;
  // The conversation it was sent to, when it went to one, and when (monotonic ms).
  std::optional<std::int32_t> conversation{};
  std::uint64_t sent_ms = 0;
  friend bool operator==(const PendingSend&, const PendingSend&) = default;
};

// The channel-description requests of one server's current connection.
struct ChannelCache {
  struct Channel {
    std::optional<std::string> hash;
    std::uint64_t version = 0;
    bool requested = false;
  };
  std::uint64_t generation = 0;
  std::map<std::uint32_t, Channel> channels;
};

// The user whose information the desktop shows, bound to the connection and the user record
// it was opened for.
struct UserDetailsTarget {
  std::string server_id;
  std::uint32_t session = 0;
  std::optional<std::string> comment_hash{};  // 40 hexadecimal digits when present
  std::uint64_t generation = 0;
  std::uint64_t authority = 0;
  bool requested = false;              // the comment was asked for
  std::array<std::uint8_t, 3> view{};  // the view's own bytes, carried along
};

// A request to open a conversation with a user, waiting for the server's answer.
struct PendingOpen {
  std::string server_id;
  std::uint64_t generation = 0;
  std::uint32_t session = 0;  // the user it was asked for
  bool open = false;          // open the conversation once it exists
};

// Plugin data of another client, or the outcome of an own request, for the desktop.
struct PluginDataNotice {
  std::string server_id;
  std::uint64_t generation = 0;
  using Value = std::variant<session::connection::event::PluginData,
                             session::connection::event::PluginDataResult>;
  Value value;
};
inline constexpr std::size_t kMaxPluginDataNotices = 256;
inline constexpr std::uint64_t kMaxPluginDataBytes = 262'144;

// Plugin data to send: the data id and its bytes.
struct PluginDataRecord {
  std::string data_id;
  Bytes data;
};

// A share request waiting for the server's answer: a token to redeem, or a link for a channel.
struct PendingShare {
  enum class Kind : std::uint8_t { Redeem = 0, ChannelLink = 1 };
  Kind kind = Kind::Redeem;
  std::string server_id;
  std::uint64_t generation = 0;
  std::uint32_t channel = 0;  // channel links only
  friend bool operator==(const PendingShare&, const PendingShare&) = default;
};
inline constexpr std::size_t kMaxPendingShares = 16;

// The conversation the composer's draft is written for.
struct PreviewContext {
  std::optional<std::pair<std::uint32_t, std::uint64_t>> peer;
  std::string server_id;
  std::string server_key_id;
  std::uint64_t description_version = 0;
  std::uint32_t own_session = 0;
  std::uint64_t own_authority = 0;
  std::int32_t conversation = 0;
  std::uint64_t generation = 0;
  std::uint8_t mode = 0;  // 0 plain, 1 end-to-end, 2 server conversation, 3 explicit, 255 HTML
  friend bool operator==(const PreviewContext&, const PreviewContext&) = default;
};

// The draft's candidate link with the context it was picked in.
struct PreviewCandidate {
  PreviewContext context;
  std::string text;
  std::optional<std::string> link;
  std::pair<std::size_t, std::size_t> span{};
  friend bool operator==(const PreviewCandidate&, const PreviewCandidate&) = default;
};

// The link-preview draft until the composer's preview queue exists: it records what it is
// given and answers the request numbers it is told to withdraw.
struct PreviewDraft {
  std::optional<PreviewCandidate> candidate;
  std::vector<std::uint64_t> withdrawn;  // every withdraw effect applied, in order
  std::vector<std::uint64_t> fetching;   // request numbers the slots are fetching for
  std::uint64_t refresh_at = 0;
};

struct Client;

// Steps of the update application that other parts of the model carry out. Each is called
// where the update application needs it; an empty one does nothing.
struct ModelCalls {
  // Applies one server event to the entry at the row; empty: the model's own dispatcher.
  std::function<void(Client&, std::size_t, ServerEvent&&)> dispatch_event;
  // Drops the connection and the entry's live state.
  std::function<void(Client&, std::size_t)> disconnect_server;
  std::function<void(ServerEntry&)> reset_connection_caches;
  // Mutes the server at the row, keeping its deaf flag, and tells its connection.
  std::function<void(Client&, std::size_t)> self_mute_server;
  std::function<void(Client&, std::string_view)> drop_server_plugin_data;
  // Tells the runtime's history coordinator the entry's new recovery counter.
  std::function<void(Client&, std::string_view, std::uint64_t)> mark_history_current;
  // Finishes a pending send the server confirmed, with its connection generation.
  std::function<void(Client&, PendingSend&&, std::uint64_t)> reset_pending_fetch;
  // Link previews (1), chat messages (8), history pages and failures (11 to 14) and message
  // changes (17, 18), handed on whole.
  std::function<void(Client&, ClientUpdate&&)> handed_on;
  // The steps after each batch: preview context, pending changes, outgoing call.
  std::function<void(Client&)> refresh_preview_context;
  std::function<void(ServerEntry&)> sort_conversations;
  std::function<void(Client&)> retry_pending_changes;
  std::function<void(Client&)> sync_outgoing_call;

  // Server events whose rules live elsewhere. The share rules answer whether they claimed a
  // refusal; the call rules whether a plugin-data outcome finished one of the call's batches.
  std::function<void(Client&, std::size_t, session::proto::ShareLink&&)> share_reply;
  std::function<bool(Client&, std::size_t, const session::proto::Error&)> share_refusal;
  std::function<void(Client&, std::size_t, const session::connection::event::PluginData&)>
      apply_call_card;
  std::function<bool(Client&, std::size_t, const session::connection::event::PluginDataResult&)>
      finish_call_batch;
  // The runtime's content jobs: a channel description or the welcome text (the own target) to
  // render, an avatar to decode.
  std::function<void(Client&, std::string_view, std::uint64_t, std::uint32_t, std::string_view)>
      render_description;
  std::function<void(Client&, std::string_view, std::uint64_t, std::string_view)> render_welcome;
  std::function<void(Client&, std::string_view, std::uint64_t, std::string_view, const Bytes&)>
      decode_texture;
};

struct Client {
  std::vector<ServerEntry> servers;
  std::vector<std::string> voice_list;  // each id at most once
  std::vector<ConnectionNotice> notices;
  std::optional<native::ClientHandle> handle;
  std::uint64_t now_ms = 0;
  bool window_active = true;
  bool follow_newest = true;

  std::optional<std::string> selected_server;
  std::int32_t selected_conversation = 0;
  std::uint64_t history_token = 0;
  std::optional<std::pair<std::string, std::uint32_t>> last_location;

  std::map<std::string, std::string> nicknames;
  std::set<std::string> friends;
  bool notifications = true;
  bool friend_notifications = true;
  bool send_typing = true;
  bool push_to_talk = false;

  std::optional<PendingSend> pending_send;
  // Texts handed to a connection that ended before they went out, or that its server refused, for
  // the composer to take back (`chat::drop_pending_send`), in the order they were sent. A refused
  // message that was not the model's own send (the desktop's, with attachments) comes as its
  // `body` as written, with no text: the desktop, which holds what it was made of, gives that back.
  struct UnsentText {
    std::string server_id;
    std::int32_t conversation = 0;
    std::string text;
    std::optional<std::string> body{};
    friend bool operator==(const UnsentText&, const UnsentText&) = default;
  };
  std::vector<UnsentText> unsent_texts;
  // Link-preview messages the connection wrote, which their server may still refuse: their typed
  // text by request id, kept `kWrittenPreviewMs` and at most `kMaxWrittenPreviews`.
  struct WrittenPreview {
    std::string server_id;
    std::int32_t conversation = 0;
    std::uint64_t request_id = 0;
    std::string text;
    std::uint64_t written_ms = 0;
    friend bool operator==(const WrittenPreview&, const WrittenPreview&) = default;
  };
  std::deque<WrittenPreview> written_previews;
  // The last typing notice sent: server id, conversation id, when (ms).
  struct TypingNotice {
    std::string server_id;
    std::int32_t conversation = 0;
    std::uint64_t sent_ms = 0;
  };
  std::optional<TypingNotice> typing_notice;
  // Message changes that arrived before their message, per server id.
  std::map<std::string, ChannelCache> channel_cache;
  std::optional<UserDetailsTarget> user_details_target;
  std::map<std::string, SecretBytes> passwords;        // remembered until the server synchronises
  std::map<std::uint64_t, PendingOpen> pending_opens;  // at most kMaxPendingOpens
  // The saved order of the servers (ids) and the entry positions in that order.
  std::vector<std::string> saved_order;
  std::vector<std::size_t> order_index;
  bool plugin_data_enabled = false;
  std::deque<PluginDataNotice> plugin_data;  // oldest first, at most kMaxPluginDataNotices
  std::uint64_t plugin_data_bytes = 0;       // accounted size of the queued notices
  std::uint64_t plugin_data_refused = 0;     // notices refused by a full inbox, saturating
  std::optional<::marvek::client::call::OutgoingCall> outgoing_call;
  std::map<std::uint64_t, PendingShare> pending_shares;  // by request id, at most 16

  // The composer's link preview.
  std::optional<PreviewContext> preview_context;
  std::optional<std::string> preview_link;
  std::uint64_t preview_revision = 0;
  std::optional<std::uint64_t> preview_request;  // what the runtime's preview slot holds
  PreviewDraft preview_draft;

  // Hands plugin data to the runtime for receivers checked against the user map; the request id,
  // or the refusal sentence.
  Result<std::uint64_t, std::string> send_plugin_data(
      std::size_t row, std::vector<native::ReceiverAuthority> receivers, PluginDataRecord data);

  ModelCalls calls;
};

// The entry of one saved server, with one conversation per cached channel and the root
// conversation first when the cache has no channel 0.
ServerEntry conversations_from_saved(const core::servers::ServerBookmark& bookmark);

// The id of the local conversation with this user, created when none has its key.
std::int32_t find_or_create_direct_conversation(ServerEntry& entry, const UserRecord& user,
                                                std::string_view shown_name);

// What the voice list means for the runtime: the servers voice is joined on that are
// connecting or connected and speak plain voice.
struct VoiceListServer {
  std::string id;
  bool self_mute = true;
  bool self_deaf = false;
  friend bool operator==(const VoiceListServer&, const VoiceListServer&) = default;
};
std::vector<VoiceListServer> voice_list_filter(const std::vector<ServerEntry>& servers,
                                               const std::vector<std::string>& voice_list);

}  // namespace marvek::client::client
