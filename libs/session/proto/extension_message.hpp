#pragma once

// The decoded extension messages as the connection hands them on, one variant per message in
// their fixed order, and the records of those not decoded elsewhere.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "session/proto/extension_messages.hpp"

namespace marvek::session::proto {

struct ChatAck {
  std::uint64_t request_id = 0;
  Bytes conversation;
  std::uint64_t seq = 0;
  std::uint64_t server_ms = 0;
  friend bool operator==(const ChatAck&, const ChatAck&) = default;
};

// Archived messages the identity service decrypted; never read from the wire.
struct ArchivePage {
  Bytes conversation;
  std::vector<Message> messages;
  // The sequence numbers whose decryption failed, with the reason shown for each.
  std::vector<std::pair<std::uint64_t, std::string>> undecrypted;
  friend bool operator==(const ArchivePage&, const ArchivePage&) = default;
};

struct ConversationState {
  Bytes conversation;
  std::uint64_t head = 0;
  std::uint64_t read = 0;
  friend bool operator==(const ConversationState&, const ConversationState&) = default;
};

struct Subscribed {
  std::uint64_t request_id = 0;
  std::vector<ConversationState> conversations;
  friend bool operator==(const Subscribed&, const Subscribed&) = default;
};

struct Unsubscribed {
  Bytes conversation;
  friend bool operator==(const Unsubscribed&, const Unsubscribed&) = default;
};

struct ReadMarker {
  Bytes conversation;
  std::uint64_t seq = 0;
  friend bool operator==(const ReadMarker&, const ReadMarker&) = default;
};

struct Typing {
  Bytes conversation;
  std::uint32_t session = 0;
  friend bool operator==(const Typing&, const Typing&) = default;
};

struct RetentionSet {
  std::uint64_t request_id = 0;
  friend bool operator==(const RetentionSet&, const RetentionSet&) = default;
};

struct ShareLink {
  std::uint64_t request_id = 0;
  Bytes token;
  std::uint32_t channel = 0;
  std::uint64_t expires_at = 0;
  std::string access_token;
  std::string web_host;
  friend bool operator==(const ShareLink&, const ShareLink&) = default;
};

using ExtensionMessage =
    std::variant<Error, ChatAck, ChatEvent, HistoryPage, ArchivePage, Subscribed, Unsubscribed,
                 ReadMarker, Typing, DirectOpened, DirectList, RetentionSet, ShareLink>;

}  // namespace marvek::session::proto
