#pragma once

// Received chat messages and changes to them: each message is filed into its conversation with
// the unread count, mention flag, notification and sound it deserves; a change applies to its
// row, or waits up to a minute of batches for its message to arrive.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "client/chat/records.hpp"
#include "client/client/model.hpp"
#include "client/timeline/timeline.hpp"

namespace marvek::client::chat {

using client::Client;
using client::ServerEntry;

inline constexpr std::size_t kNotificationChars = 160;
inline constexpr std::uint64_t kPendingChangeMs = 60'000;
inline constexpr std::uint8_t kSoundChannelMessage = 10;
inline constexpr std::uint8_t kSoundPersonalMessage = 11;

inline constexpr std::string_view kDirectMessageLabel = "Direct message";
inline constexpr std::string_view kRecipientGone =
    "This recipient is no longer available. Your message was not sent.";

inline std::string_view direct_message_label() noexcept { return kDirectMessageLabel; }
using timeline::message_row;

// The row a delivery made: server id, conversation id, local id and revision.
struct DeliveredRow {
  std::string server_id;
  std::int32_t conversation = 0;
  std::uint64_t local_id = 0;
  std::uint32_t revision = 0;
  friend bool operator==(const DeliveredRow&, const DeliveredRow&) = default;
};

std::optional<DeliveredRow> deliver_chat_message(Client& client, std::string_view server_id,
                                                 std::uint64_t generation,
                                                 DeliveredMessage delivered);

// Applies the change to its row, or buffers it when the message is not there yet.
void apply_message_change(Client& client, std::string_view server_id, MessageChange change);
// Appends to the buffer, keeping at most kMaxPendingChanges.
void buffer_message_change(std::deque<client::PendingChange>& buffer, MessageChange change,
                           std::uint64_t now);
// Tries every buffered change again, dropping those buffered more than 60,000 ms ago; called
// after each batch of updates.
void retry_pending_changes(Client& client);

// Appends a private conversation with the largest unused negative id and returns its position.
std::size_t add_private_conversation(ServerEntry& entry, std::string_view name,
                                     const client::ConversationTarget& target,
                                     const std::optional<UserRecord>& sender, std::string_view key);

// One line: white space runs become one blank, record separators go, at most 160 characters
// and "…".
std::string notification_preview(std::string_view text);

}  // namespace marvek::client::chat
