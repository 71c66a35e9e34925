#pragma once

// What the local history supervisor is asked to do, and what it tells the desktop. Everything
// that reaches the local message history passes through it as one of these commands.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/native/history/coordinator.hpp"
#include "ipc/storage/history_protocol.hpp"

namespace marvek::client::native {
// Where a received message belongs, for the desktop (storage/chat_handover.hpp).
struct ChatOrigin;
}  // namespace marvek::client::native

namespace marvek::client::native::storage {

using ipc::storage::SearchCursor;
using ipc::storage::ServerHistoryMessage;
using ipc::storage::StoredMessage;
using Nonce = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kCommandCapacity = 128;
inline constexpr std::size_t kRenderCapacity = 16;
inline constexpr std::uint16_t kPageLimit = 40;
inline constexpr std::uint16_t kSearchLimit = 50;
inline constexpr std::string_view kHistoryBusy = "History is busy; try again shortly.";

// What a conversation message was addressed to, as far as its storage key needs it.
struct ChannelTarget {
  std::uint32_t channel = 0;
};
struct DirectTarget {
  std::optional<std::string> stable_key;
  std::string name;
  std::uint32_t session = 0;
  std::optional<std::uint32_t> user_id;
};
struct GroupTarget {
  std::array<std::uint8_t, 16> conversation{};
};
using HistoryTarget = std::variant<ChannelTarget, DirectTarget, GroupTarget>;

// The conversation storage key: the `channel` text of every local history record.
std::string storage_key(const HistoryTarget& target);

// Whether a stored row's body is voice-server markup rather than Markdown, so that a page shows it
// as the live message was shown: the row's recorded format, else the rule of rows kept without one
// (ipc::records::stored_as_markup).
bool stored_as_markup(const StoredMessage& row);

// The runtime's record of one conversation message.
struct ChatRecord {
  std::string server;  // the server's history key
  std::string author;
  std::int64_t time_ms = 0;
  HistoryTarget target;
  std::optional<std::int64_t> seq;                    // the server's sequence number
  std::optional<Nonce> nonce;                         // set on own messages
  std::uint8_t format = ipc::records::kMarkdownBody;  // the body's, kept with the row
  bool own = false;                                   // the user sent it; kept with the row
  bool no_local_reference = false;                    // the desktop must not get the local id
  // Passed through to the desktop.
  std::string server_id;
  std::uint64_t generation = 0;
  std::shared_ptr<ChatOrigin> origin;
};

// The history reference the desktop gets with a stored message: the server's sequence number;
// else the local id it was stored under (none when it was not stored), except for an own message
// that its acknowledgement numbers later and for a record that excludes the local id.
std::optional<std::int64_t> history_reference(const ChatRecord& record,
                                              std::optional<std::int64_t> local_id);

// Which connection a server-history command came from.
struct SessionRef {
  std::string server_id;
  std::uint64_t generation = 0;
};

// (server key, conversation storage key, sequence number).
struct MessageKey {
  std::string server;
  std::string channel;
  std::int64_t seq = 0;
  friend auto operator<=>(const MessageKey&, const MessageKey&) = default;
};

// An edit (with its new body) or a deletion (without one), at `time_ms`.
struct MessageChange {
  MessageKey key;
  std::optional<std::string> body;
  std::int64_t time_ms = 0;
};

struct StoreMessage {
  std::string text;
  ChatRecord record;
};
struct StoreServerHistory {
  std::vector<ServerHistoryMessage> messages;
  SessionRef session;
};
struct ApplyChanges {
  std::vector<MessageChange> changes;
  SessionRef session;
};
struct AcknowledgeSent {
  Nonce nonce{};
  std::int64_t seq = 0;
};
struct ChangeMessage {
  MessageChange change;
  // Passed through to the desktop.
  std::string server_id;
  std::uint64_t generation = 0;
  std::shared_ptr<ChatOrigin> origin;
};

// Where a page starts: the newest (older without id), before, after or around a local id.
struct PageAnchor {
  enum class Kind : std::uint8_t { Older, Newer, Around };
  Kind kind = Kind::Older;
  std::optional<std::int64_t> id;
};

// Who asked for a page; handed back unchanged with it: the model's request kind word (the page
// origin), the cursor an older page was asked from, and the page request identity.
struct PageRequester {
  std::uint64_t origin = 0;
  std::int64_t requested = 0;
  PageContext context;
  friend bool operator==(const PageRequester&, const PageRequester&) = default;
};

struct LoadPage {
  PageAnchor anchor;
  std::string requester_key;
  std::string server;
  std::string channel;
  PageRequester requester;
};
struct SearchHistory {
  std::optional<SearchCursor> cursor;
  std::vector<std::string> servers;
  std::optional<std::string> channel;
  std::string query;
  std::uint64_t token = 0;
};

using StorageCommand = std::variant<StoreMessage, StoreServerHistory, ApplyChanges, AcknowledgeSent,
                                    ChangeMessage, LoadPage, SearchHistory>;

// One loaded page for the render task.
struct RenderJob {
  std::vector<StoredMessage> messages;
  std::optional<std::int64_t> older;
  std::optional<std::int64_t> newer;
  std::string requester_key;
  PageRequester requester;
};

// ---- What the desktop is told ----

struct HistoryNotice {
  std::string text;
  // A message went on without being stored: a later store does not bring it back.
  bool messages_lost = false;
};
struct LocalHistoryStored {};
struct ConversationMessage {
  StoreMessage message;
  std::string storage_key;
  std::optional<std::int64_t> reference;  // the server's seq, or the local id, or none
};
struct MessageEdited {
  ChangeMessage change;
};
struct MessageDeleted {
  ChangeMessage change;
};
struct LocalSearchResults {
  std::uint64_t token = 0;
  std::variant<ipc::storage::reply::SearchPage, std::string> result;
};
using HistoryEvent = std::variant<HistoryNotice, LocalHistoryStored, ConversationMessage,
                                  MessageEdited, MessageDeleted, LocalSearchResults>;

}  // namespace marvek::client::native::storage
