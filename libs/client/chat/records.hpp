#pragma once

// What the runtime hands the chat model with a chat message, a history page, a recovery batch or
// a message change. The update records point at one of these, so that the runtime's own headers
// need not know the timeline.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/client/model.hpp"
#include "client/native/history/coordinator.hpp"
#include "client/timeline/row.hpp"

namespace marvek::client::chat {

using client::ConversationId;
using client::ConversationTarget;
using client::UserRecord;
using native::PageContext;
using timeline::MessageRecord;
using timeline::RowChange;

// A message of another user, or the echo of an own one, with where it belongs.
struct DeliveredMessage {
  MessageRecord message;
  std::optional<UserRecord> sender;
  std::string key;  // the conversation's storage key
  ConversationTarget target;
};

// An edit or deletion of the message with that id in the server conversation of that id.
struct MessageChange {
  ConversationId conversation{};
  std::int64_t message_id = 0;
  RowChange change;
  friend bool operator==(const MessageChange&, const MessageChange&) = default;
};

// A page of history (local or server) or its failure, with the request it answers.
struct HistoryRows {
  PageContext identity;
  std::vector<MessageRecord> rows;
  // What the page was asked for: the request kind word, and for a server page its anchor kind
  // (2 after `requested`, 3 the latest).
  std::uint32_t page_kind = 0;
  std::uint8_t anchor_kind = 3;
  std::int64_t requested = 0;
  std::optional<std::int64_t> next_before;
  std::optional<std::int64_t> next_after;
  // The newest sequence the server reports for the page, when it reports one.
  std::optional<std::int64_t> newest;
};

// The changes a recovery step reported for the sequences first..last.
struct RecoveryChanges {
  PageContext identity;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::uint64_t bytes = 0;
  std::vector<MessageChange> changes;
};

struct Payload {
  std::variant<DeliveredMessage, MessageChange, HistoryRows, RecoveryChanges> value;
};

template <class T>
std::shared_ptr<Payload> payload(T value) {
  return std::make_shared<Payload>(Payload{std::move(value)});
}

}  // namespace marvek::client::chat
