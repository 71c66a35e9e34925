/*
 * Defines the values a connection hands to its client and joins them in one variant whose order is
 * also their numbering. A producer builds one of the plain structs, which converts to
 * SessionEvent; a consumer picks by the held alternative, or cites the number that tag_value
 * derives from the index. End-to-end reports sit in a nested variant with a numbering of its own.
 * The structs hold their members by value and compare member by member, so an event can wait in a
 * channel and be compared whole, whatever happens to the state it was built from.
 */
#pragma once

// SessionEvent: everything a server connection reports to the client runtime, one variant per
// kind in the fixed order. The variant index is the kind; the tag value other code cites is 20
// plus the index (the end-to-end kind is cited by its inner value instead).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "session/connection/records.hpp"
#include "session/identity/requests.hpp"
#include "session/proto/extension_message.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

// Where a text goes.
struct ChannelTarget {
  std::uint32_t channel = 0;
  friend bool operator==(const ChannelTarget&, const ChannelTarget&) = default;
};
// Same layout as ChannelTarget but a type of its own: channel 7 and session 7 land in different
// alternatives of MessageTarget and so never compare equal.
struct UserTarget {
  std::uint32_t session = 0;
  friend bool operator==(const UserTarget&, const UserTarget&) = default;
};
struct DirectTarget {
  ConversationId conversation{};
  friend bool operator==(const DirectTarget&, const DirectTarget&) = default;
};
using MessageTarget = std::variant<ChannelTarget, UserTarget, DirectTarget>;

namespace event {

struct ActionFinished {
  std::optional<std::string> error;  // none: success
  std::uint64_t action = 0;          // 0: nobody waits
  friend bool operator==(const ActionFinished&, const ActionFinished&) = default;
};
struct CodecChanged {
  bool opus = false;
  friend bool operator==(const CodecChanged&, const CodecChanged&) = default;
};
struct Connected {
  std::string fingerprint;
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct ServerHello {
  HelloOutcome outcome;
  friend bool operator==(const ServerHello&, const ServerHello&) = default;
};
struct ChannelInfoChanged {
  proto::ChannelInfo info;
  std::uint32_t channel = 0;
  friend bool operator==(const ChannelInfoChanged&, const ChannelInfoChanged&) = default;
};
struct ExtensionMessage {
  proto::ExtensionMessage message;
  friend bool operator==(const ExtensionMessage&, const ExtensionMessage&) = default;
};
// Positional initialisers must follow this order, conversation before message, while
// SendAcknowledged below has message first. The tests fill both id types from one helper, so the
// compiler would accept a swap.
struct UnacknowledgedSend {
  Bytes payload;
  ConversationId conversation{};
  MessageId message{};
  MessageTarget target;
  std::uint64_t origin = 0;
  friend bool operator==(const UnacknowledgedSend&, const UnacknowledgedSend&) = default;
};
struct IdentityEvent {
  identity::IdentityReport report;
  friend bool operator==(const IdentityEvent&, const IdentityEvent&) = default;
};

namespace e2ee {
struct ConversationStatus {
  ConversationId conversation{};
  identity::ConversationE2eeState state;
  friend bool operator==(const ConversationStatus&, const ConversationStatus&) = default;
};
// The inner value of this alternative comes from the record and not from its place, so 13, which
// 12 plus its index would give, is not used for it.
struct EncryptedMessage {
  identity::EncryptedMessageRecord message;
  friend bool operator==(const EncryptedMessage&, const EncryptedMessage&) = default;
};
// Alternative 2 of the nested variant, so its inner value is 12 + 2 = 14. A type inserted before
// it would shift this value and those of the alternatives after it.
struct GroupStateChanged {
  ConversationId conversation{};
  std::uint64_t value = 0;
  friend bool operator==(const GroupStateChanged&, const GroupStateChanged&) = default;
};
struct SendAcknowledged {
  Bytes payload;
  MessageId message{};
  ConversationId conversation{};
  std::uint64_t sequence = 0;
  friend bool operator==(const SendAcknowledged&, const SendAcknowledged&) = default;
};
struct SendFailed {
  std::string text;
  MessageId message{};
  ConversationId conversation{};
  friend bool operator==(const SendFailed&, const SendFailed&) = default;
};
struct PlaintextRefused {
  ConversationId conversation{};
  friend bool operator==(const PlaintextRefused&, const PlaintextRefused&) = default;
};
struct EndToEndReady {
  friend bool operator==(const EndToEndReady&, const EndToEndReady&) = default;
};
// Alternative 7, hence 12 + 7 = 19, the last value. A new end-to-end kind keeps the existing
// values only if it is added after this one in the variant.
struct E2eeNotice {
  std::string text;
  friend bool operator==(const E2eeNotice&, const E2eeNotice&) = default;
};
using Variant =
    std::variant<ConversationStatus, EncryptedMessage, GroupStateChanged, SendAcknowledged,
                 SendFailed, PlaintextRefused, EndToEndReady, E2eeNotice>;
}  // namespace e2ee

// Wrapping the nested variant gives the end-to-end kinds one shared place in SessionEvent, index
// 8. tag_value does not look inside and returns 28 for each of them; telling them apart takes
// e2ee_inner_value(inner).
struct E2ee {
  e2ee::Variant inner;
  friend bool operator==(const E2ee&, const E2ee&) = default;
};
struct OwnRequestAcknowledged {
  MessageId message{};
  std::uint64_t sequence = 0;
  friend bool operator==(const OwnRequestAcknowledged&, const OwnRequestAcknowledged&) = default;
};
// on_error builds this for a queued send it gives up: text is the server's error detail and
// message the id of that send.
struct ConversationNotice {
  std::string text;
  MessageId message{};
  friend bool operator==(const ConversationNotice&, const ConversationNotice&) = default;
};
// The wire entry {head 10, read 8} for a conversation bound to channel 3 becomes {10, 8, 3}. head
// and read have the same type, so a swapped initialiser would still compile.
struct ChannelReadState {
  std::uint64_t head = 0;
  std::uint64_t read = 0;
  std::uint32_t channel = 0;
  friend bool operator==(const ChannelReadState&, const ChannelReadState&) = default;
};
struct ChannelUpdated {
  ChannelRecord channel;
  friend bool operator==(const ChannelUpdated&, const ChannelUpdated&) = default;
};
// The far side of one channel's link change: `channel` joined the links of `linked` and left
// those of `unlinked`. One event for the whole change, so that a server cannot make each change
// cost a copy of every far channel's record.
struct ChannelLinksChanged {
  std::uint32_t channel = 0;
  std::vector<std::uint32_t> linked;
  std::vector<std::uint32_t> unlinked;
  friend bool operator==(const ChannelLinksChanged&, const ChannelLinksChanged&) = default;
};
struct ChannelRemoved {
  std::uint32_t channel = 0;
  friend bool operator==(const ChannelRemoved&, const ChannelRemoved&) = default;
};
struct UserUpdated {
  UserRecord user;
  friend bool operator==(const UserUpdated&, const UserUpdated&) = default;
};
struct UserRemoved {
  std::uint32_t session = 0;
  friend bool operator==(const UserRemoved&, const UserRemoved&) = default;
};
struct ServerSynced {
  std::uint32_t own_session = 0;
  std::uint32_t max_bandwidth = 72'000;
  friend bool operator==(const ServerSynced&, const ServerSynced&) = default;
};

// A plain text with the server's allow-HTML value (none: unknown).
struct PlainChatBody {
  std::string text;
  std::optional<bool> allow_html;
  friend bool operator==(const PlainChatBody&, const PlainChatBody&) = default;
};
using ChatBody = std::variant<PlainChatBody, proto::Message>;

// None is not the zero value: a value-initialised kind would read as Channel, which is why
// ChatTarget needs its explicit default.
enum class ChatTargetKind : std::uint8_t { Channel = 0, User = 1, Direct = 2, None = 255 };
struct ChatTarget {
  ChatTargetKind kind = ChatTargetKind::None;
  std::uint32_t id = 0;  // the channel or session
  // Filled for direct targets. A channel target from on_chat_event keeps it zeroed even though a
  // conversation is bound to the channel; that id is found in ChatMessage::conversation.
  ConversationId conversation{};
  friend bool operator==(const ChatTarget&, const ChatTarget&) = default;
};
struct ChatMessage {
  // Kept apart from sender, because the author need not be connected. In a direct message of one's
  // own the two even name different people: sender_name is the author, sender the peer.
  std::string sender_name;
  ChatBody body;
  std::optional<UserRecord> sender;
  std::int64_t time_ms = 0;
  ChatTarget target;
  Bytes conversation;  // 16 bytes or empty
  bool rich = false;
  bool from_me = false;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
struct WelcomeText {
  std::string text;
  friend bool operator==(const WelcomeText&, const WelcomeText&) = default;
};
struct PermissionDenied {
  std::string text;
  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
};
// An own message the server refused: its body as written, so that its sender can have it back.
struct RefusedMessage {
  std::string body;
  bool rich = false;
  std::uint64_t preview = 0;  // the local id of a link-preview message
  friend bool operator==(const RefusedMessage&, const RefusedMessage&) = default;
};
struct Notice {
  std::string text;
  // Stays empty for a notice built from text alone, such as the refusal of plain chat on an
  // end-to-end server.
  std::optional<RefusedMessage> refused{};
  friend bool operator==(const Notice&, const Notice&) = default;
};
// A classified Opus voice packet.
struct VoiceReceived {
  Bytes opus;
  std::uint64_t sequence = 0;
  std::uint32_t sender = 0;
  float gain = 1.0F;
  bool terminator = false;
  friend bool operator==(const VoiceReceived&, const VoiceReceived&) = default;
};
struct PingStats {
  std::uint32_t udp_packets = 0;
  float udp_ping_avg = 0;
  float udp_ping_var = 0;
  std::uint32_t tcp_packets = 0;
  float tcp_ping_avg = 0;
  float tcp_ping_var = 0;
  std::uint32_t good = 0;
  std::uint32_t late = 0;
  std::uint32_t lost = 0;
  std::uint32_t resync = 0;
  bool udp_alive = false;
  bool udp_unusable = false;
  // The float members compare exactly, and a NaN average makes a report unequal even to itself.
  friend bool operator==(const PingStats&, const PingStats&) = default;
};
struct PermissionsChanged {
  // Stands in channel for all channels at once; 0 could not, being the root channel's id in
  // Mumble. Compare with it before looking the channel up.
  static constexpr std::uint32_t kAllChannels = 0xFFFF'FFFF;
  std::uint32_t channel = 0;
  std::uint32_t permissions = 0;
  bool flush = false;
  friend bool operator==(const PermissionsChanged&, const PermissionsChanged&) = default;
};
struct ActivityLine {
  std::vector<std::uint32_t> channels;
  std::string text;
  std::vector<Mention> mentions;
  std::int64_t time_ms = 0;
  ActivityKind kind = ActivityKind::Other;
  friend bool operator==(const ActivityLine&, const ActivityLine&) = default;
};
struct ServerConfigChanged {
  ServerConfigRecord config;
  friend bool operator==(const ServerConfigChanged&, const ServerConfigChanged&) = default;
};
struct UserStats {
  UserStatsReport stats;
  friend bool operator==(const UserStats&, const UserStats&) = default;
};
struct SuggestedConfig {
  std::optional<std::string> version;
  std::optional<bool> positional;
  std::optional<bool> push_to_talk;
  friend bool operator==(const SuggestedConfig&, const SuggestedConfig&) = default;
};
struct ContextActions {
  std::vector<ContextActionRecord> actions;
  friend bool operator==(const ContextActions&, const ContextActions&) = default;
};
struct RegisteredUsers {
  std::vector<proto::User> users;
  friend bool operator==(const RegisteredUsers&, const RegisteredUsers&) = default;
};
struct BanList {
  std::vector<proto::BanEntry> bans;
  friend bool operator==(const BanList&, const BanList&) = default;
};
struct AclReceived {
  AclReport acl;
  friend bool operator==(const AclReceived&, const AclReceived&) = default;
};
// The ACL, or the failure text.
struct AclResult {
  // A default-built variant holds its first alternative, which here reads as success, so a failing
  // path must put the text in.
  std::variant<AclReport, std::string> result;
  std::uint64_t query = 0;
  friend bool operator==(const AclResult&, const AclResult&) = default;
};
struct AccountMatch {
  std::string name;  // as the server writes it
  std::uint32_t account = 0;
  friend bool operator==(const AccountMatch&, const AccountMatch&) = default;
};
// The match, or the failure text.
struct AccountLookupResult {
  // Account 0 is a real account, the SuperUser's, so a failed lookup has to be the string and not
  // a match with account 0.
  std::variant<AccountMatch, std::string> result;
  std::uint64_t query = 0;
  friend bool operator==(const AccountLookupResult&, const AccountLookupResult&) = default;
};
struct UserNames {
  std::vector<std::pair<std::uint32_t, std::string>> pairs;
  friend bool operator==(const UserNames&, const UserNames&) = default;
};
struct LegacyCodecUser {
  std::uint32_t session = 0;
  friend bool operator==(const LegacyCodecUser&, const LegacyCodecUser&) = default;
};
struct SendQueueWaiting {
  std::uint64_t sent = 0;
  std::uint64_t queued = 0;
  friend bool operator==(const SendQueueWaiting&, const SendQueueWaiting&) = default;
};
struct PluginData {
  std::string data_id;
  Bytes payload;
  std::uint32_t sender = 0;
  std::optional<std::uint32_t> sender_account;
  std::optional<std::string> sender_hash;
  std::uint64_t sender_stamp = 0;
  friend bool operator==(const PluginData&, const PluginData&) = default;
};

// The values are written out and skip 6, so a code can be added without renumbering RateLimited.
enum class PluginDataErrorCode : std::uint8_t {
  NotSynced = 0,
  EndToEnd = 1,
  ServerTooOld = 2,
  ReservedId = 3,
  ReceiverCount = 4,
  ReceiverGone = 5,
  RateLimited = 7,
};
struct PluginDataFailure {
  PluginDataErrorCode code = PluginDataErrorCode::NotSynced;
  std::optional<std::uint64_t> number;
  friend bool operator==(const PluginDataFailure&, const PluginDataFailure&) = default;
};
// Reads as success when default-built, so a failing path must set failure. It is one of the two
// kinds that a full channel drops: no result arriving proves neither outcome.
struct PluginDataResult {
  std::optional<PluginDataFailure> failure;  // none: success
  std::uint64_t request = 0;
  friend bool operator==(const PluginDataResult&, const PluginDataResult&) = default;
};

}  // namespace event

using SessionEvent =
    std::variant<event::ActionFinished, event::CodecChanged, event::Connected, event::ServerHello,
                 event::ChannelInfoChanged, event::ExtensionMessage, event::UnacknowledgedSend,
                 event::IdentityEvent, event::E2ee, event::OwnRequestAcknowledged,
                 event::ConversationNotice, event::ChannelReadState, event::ChannelUpdated,
                 event::ChannelRemoved, event::UserUpdated, event::UserRemoved, event::ServerSynced,
                 event::ChatMessage, event::WelcomeText, event::PermissionDenied, event::Notice,
                 event::VoiceReceived, event::PingStats, event::PermissionsChanged,
                 event::ActivityLine, event::ServerConfigChanged, event::UserStats,
                 event::SuggestedConfig, event::ContextActions, event::RegisteredUsers,
                 event::BanList, event::AclReceived, event::AclResult, event::AccountLookupResult,
                 event::UserNames, event::LegacyCodecUser, event::SendQueueWaiting,
                 event::PluginData, event::PluginDataResult, event::ChannelLinksChanged>;

inline constexpr std::size_t kSessionEventKinds = std::variant_size_v<SessionEvent>;
// Catches an added or missing kind, but not two that changed places, which would silently exchange
// their tags. Forty kinds give tags 20 to 59.
static_assert(kSessionEventKinds == 40);

// The value other code cites a kind by: 20 plus its index.
constexpr std::uint32_t tag_value(std::size_t kind_index) noexcept {
  // ChatMessage is alternative 17 and gets 37; ChannelLinksChanged, declared beside the channel
  // events but listed last, gets 59. The index is not checked against the number of kinds.
  return 20 + static_cast<std::uint32_t>(kind_index);
}
// A variant left valueless by an exception has index npos; cut to 32 bits and increased by 20 it
// wraps to 19, one below the first tag.
inline std::uint32_t tag_value(const SessionEvent& event) noexcept {
  return tag_value(event.index());
}

// The end-to-end inner value: 12 for the status, 14 to 19 for the later variants, and the
// message record's own kind (0 to 11) for a message.
std::uint32_t e2ee_inner_value(const event::e2ee::Variant& inner) noexcept;

// Only these two are offered without waiting and dropped when the channel is full.
constexpr bool emitted_without_waiting(const SessionEvent& event) noexcept {
  return std::holds_alternative<event::PluginData>(event) ||
         std::holds_alternative<event::PluginDataResult>(event);
}

}  // namespace marvek::session::connection
