#pragma once

// The records of what the client model receives from the runtime: the server events of a
// connection and the 29 kinds of update. They hold no model state, so the runtime can build
// them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "session/connection/events.hpp"
#include "session/connection/records.hpp"

namespace marvek::client::chat {
// What a chat message, a history page or a message change carries for the model; defined with
// the chat model, so that this header stays light.
struct Payload;
}  // namespace marvek::client::chat

namespace marvek::client::client {

using session::connection::ConversationId;
using session::connection::MessageId;

// What a conversation, a call or a message is addressed to.
struct ConversationTarget {
  enum class Kind : std::uint8_t { Channel = 0, User = 1, Server = 2 };
  Kind kind = Kind::Channel;
  std::uint32_t id = 0;           // channel id or session
  ConversationId conversation{};  // server conversations only
  static ConversationTarget channel(std::uint32_t channel_id) {
    return {Kind::Channel, channel_id, {}};
  }
  static ConversationTarget user(std::uint32_t session) { return {Kind::User, session, {}}; }
  static ConversationTarget server(const ConversationId& id) { return {Kind::Server, 0, id}; }
  friend bool operator==(const ConversationTarget&, const ConversationTarget&) = default;
};

// A connection that needs the user to confirm the server's certificate, stored as reported.
struct CertificateConfirmation {
  std::string details;
  std::string fingerprint;
  std::string host;
  std::uint16_t port = 0;
  std::uint8_t flag = 0;
  friend bool operator==(const CertificateConfirmation&, const CertificateConfirmation&) = default;
};

// The dispatcher's kinds, in its fixed order.
enum class ServerEventKind : std::uint8_t {
  OpusSupport = 0,
  ConversationNotice = 1,
  ServerConversationInfo = 2,
  ServerKeyId = 3,
  Capabilities = 4,
  ChannelConversationBound = 5,
  MessageAccepted = 6,
  MessageRefused = 7,
  ChannelUnread = 8,
  Typing = 9,
  DirectConversations = 10,
  DirectConversationReply = 11,
  ShareReply = 12,
  ShareRefusal = 13,
  ReadMarker = 14,
  Synchronised = 15,
  ChannelState = 16,
  ChannelRemoved = 17,
  UserState = 18,
  UserRemoved = 19,
  Permissions = 20,
  ActivityLine = 21,
  ServerConfig = 22,
  UserStatistics = 23,
  Suggestions = 24,
  ContextActions = 25,
  RegisteredUsers = 26,
  BanList = 27,
  Acl = 28,
  AclReply = 29,
  AclCheck = 30,
  UserNames = 31,
  LegacyCodec = 32,
  PendingSends = 33,
  StatusText = 34,
  SecondStatusText = 35,
  OwnTargetItems = 36,
  Statistics = 37,
  PluginData = 38,
  PluginDataOutcome = 39,
};

// The server's description of a server conversation.
struct ConversationInfo {
  std::string title;
  std::optional<std::string> blocker;  // sending is refused with this text
  std::uint64_t value = 0;
  bool flag = false;
  friend bool operator==(const ConversationInfo&, const ConversationInfo&) = default;
};

// The dispatcher's events that no session event carries; they reach it beside a ServerEvent.
struct ConversationNoticeEvent {
  std::string text;
  ConversationId conversation{};
  std::int64_t time_ms = 0;
  friend bool operator==(const ConversationNoticeEvent&, const ConversationNoticeEvent&) = default;
};
struct ConversationInfoEvent {
  ConversationInfo info;
  ConversationId conversation{};
  friend bool operator==(const ConversationInfoEvent&, const ConversationInfoEvent&) = default;
};
struct OwnTargetItemsEvent {
  std::string text;
  std::vector<std::string> items;
  friend bool operator==(const OwnTargetItemsEvent&, const OwnTargetItemsEvent&) = default;
};
using ModelEvent = std::variant<std::monostate, ConversationNoticeEvent, ConversationInfoEvent,
                                OwnTargetItemsEvent>;

// One server event for the dispatcher: its kind and the session event it came from, moved
// across unchanged. LegacyCodec also carries the wall-clock time it was classified at.
struct ServerEvent {
  ServerEventKind kind = ServerEventKind::OpusSupport;
  std::optional<session::connection::SessionEvent> event;
  std::int64_t time_ms = 0;
  // The runtime's own payload of a kind no session event carries.
  ModelEvent model{};
};

namespace update {

struct PendingSendResult {
  std::string server_id;
  std::optional<std::string> error;
  std::uint64_t generation = 0;
  std::uint64_t request_id = 0;
};
// The fetch result itself belongs to the composer's preview draft.
struct LinkPreviewResult {
  std::uint32_t slot = 0;
};
struct ServerEventUpdate {
  std::string server_id;
  ServerEvent event;
  std::uint64_t generation = 0;
};
struct CertificateConfirmationNeeded {
  std::string server_id;
  CertificateConfirmation confirmation;
  std::uint64_t generation = 0;
};
inline constexpr std::uint8_t kNoReason = 255;
struct ConnectionEnded {
  std::string server_id;
  std::string text;
  std::uint64_t generation = 0;
  std::uint8_t reason = kNoReason;
};
struct ConnectionLost {
  std::string server_id;
  std::string text;
  std::uint64_t generation = 0;
  std::uint64_t delay_s = 0;
  std::uint32_t attempt = 0;
};
struct Reconnected {
  std::string server_id;
  std::uint64_t generation = 0;
  std::uint64_t offline_since = 0;
  std::uint64_t back_since = 0;
};
struct EndedWithMessage {
  std::string server_id;
  std::optional<std::string> text;
  std::uint64_t generation = 0;
};
// The message itself belongs to the chat delivery.
struct ChatMessage {
  std::string server_id;
  std::uint64_t generation = 0;
  std::shared_ptr<chat::Payload> payload{};
};
struct PendingSendEchoed {
  std::string server_id;
  std::string text;
  std::uint64_t generation = 0;
  ConversationTarget target;
};
struct SendRefused {
  std::string server_id;
  std::string text;
  std::uint64_t generation = 0;
};
// History pages, recovery batches and their failures belong to the history recovery.
struct LocalHistoryPage {
  std::uint64_t origin = 0;
  std::shared_ptr<chat::Payload> payload{};
};
struct ServerHistoryPage {
  std::shared_ptr<chat::Payload> payload{};
};
struct RecoveryBatch {
  std::shared_ptr<chat::Payload> payload{};
};
struct ServerHistoryFailed {
  std::string error;
  std::shared_ptr<chat::Payload> payload{};
};
struct LocalHistoryFailed {
  std::string error;
  // Messages were dropped before they reached the history: storing later ones does not bring
  // them back, so the report outlives the next successful store.
  bool messages_lost = false;
};
struct LocalHistoryRestored {};
struct MessageChanged {
  std::string server_id;
  ConversationId conversation{};
  MessageId message{};
  std::shared_ptr<chat::Payload> payload{};
};
struct MessageMarked {
  std::string server_id;
  ConversationId conversation{};
  MessageId message{};
  std::string word;
  std::uint8_t flag = 0;
};
struct EditFailed {
  std::string server_id;
  std::string error;
  std::uint8_t deleted = 0;
};
struct SearchResults {
  Bytes reply;
};
struct TargetedItems {
  std::string server_id;
  std::string text;  // what was rendered
  std::uint64_t generation = 0;
  std::uint32_t target_kind = 0;  // 0 own target, 1 channel description, 2 user comment
  std::uint32_t target_id = 0;
  std::vector<std::string> items;
};
struct UserTexture {
  std::string server_id;
  std::string key;
  std::uint64_t generation = 0;
  Bytes image;
};
struct SessionSetChanged {
  std::string server_id;
  std::uint64_t generation = 0;
  std::uint32_t session = 0;
  std::uint8_t member = 0;
};
struct VoiceStatus {
  std::string server_id;
  std::string text;
  std::uint64_t generation = 0;
};
struct MicrophoneStopped {
  std::string server_id;
  std::uint64_t generation = 0;
};
struct AudioDevices {
  std::string server_id;
  std::array<std::optional<std::string>, 7> devices;
  std::uint64_t generation = 0;
};
struct AudioMeasurement {
  std::string server_id;
  std::array<std::optional<float>, 2> values;
  std::uint64_t generation = 0;
};
struct AudioHealth {
  std::string server_id;
  std::uint32_t health = 0;
  std::uint64_t generation = 0;
};

}  // namespace update

// The variant index is the update's kind.
struct ClientUpdate {
  std::variant<
      update::PendingSendResult, update::LinkPreviewResult, update::ServerEventUpdate,
      update::CertificateConfirmationNeeded, update::ConnectionEnded, update::ConnectionLost,
      update::Reconnected, update::EndedWithMessage, update::ChatMessage, update::PendingSendEchoed,
      update::SendRefused, update::LocalHistoryPage, update::ServerHistoryPage,
      update::RecoveryBatch, update::ServerHistoryFailed, update::LocalHistoryFailed,
      update::LocalHistoryRestored, update::MessageChanged, update::MessageMarked,
      update::EditFailed, update::SearchResults, update::TargetedItems, update::UserTexture,
      update::SessionSetChanged, update::VoiceStatus, update::MicrophoneStopped,
      update::AudioDevices, update::AudioMeasurement, update::AudioHealth>
      value;
  std::size_t kind() const noexcept { return value.index(); }
};
static_assert(std::variant_size_v<decltype(ClientUpdate::value)> == 29);

}  // namespace marvek::client::client
