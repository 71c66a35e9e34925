#pragma once

// One message of a conversation's timeline and the stored message it is built from. The rows
// the model keeps are plain values; the timeline operations beside them keep their order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/message_text.hpp"
#include "session/connection/records.hpp"

namespace marvek::ipc::records {
struct Document;
}  // namespace marvek::ipc::records

namespace marvek::client::timeline {

// A message body as the content worker rendered it; none when it could not be rendered, and the
// row then shows its plain text.
using RenderedBody = std::shared_ptr<const ipc::records::Document>;

using session::connection::MessageId;

// One piece of a message body as delivered: text, or an image known by its size.
struct ContentPart {
  enum class Kind : std::uint8_t { Text = 0, Image = 1 };
  Kind kind = Kind::Text;
  std::string text;
  std::uint64_t size = 0;
  friend bool operator==(const ContentPart&, const ContentPart&) = default;
};

inline constexpr std::uint8_t kChatKind = 2;
inline constexpr std::uint8_t kNoPreview = 255;

// What a row shows beside its message.
enum class Delivery : std::uint8_t { None = 0, Sending = 1, Sent = 2, NotSent = 3, NotSaved = 4 };

// The stored message as the runtime delivers it, live or in a page of history.
struct MessageRecord {
  std::optional<std::int64_t> seq;
  std::optional<std::int64_t> message_id;
  std::optional<std::int64_t> edited_ms;
  std::string author;
  std::vector<ContentPart> parts;
  std::string text;
  std::int64_t kind_value = 0;
  std::uint8_t kind = kChatKind;
  bool own = false;
  std::int64_t timestamp = 0;
  std::optional<MessageId> pending_request;
  std::int64_t carried = 0;                // travels with the row; nothing here reads it
  std::optional<std::uint32_t> author_id;  // the author's registered id, when known
  std::optional<std::int64_t> deleted_ms;  // when a deleted message was deleted, if known
  RenderedBody document;
  friend bool operator==(const MessageRecord&, const MessageRecord&) = default;
};

struct MessageRow {
  std::optional<std::int64_t> seq;
  std::optional<std::int64_t> message_id;
  std::optional<std::int64_t> edited_ms;
  std::string author;
  std::vector<ContentPart> parts;
  std::string text;
  std::optional<core::message_text::FileOffer> offer;
  std::int64_t kind_value = 0;
  std::uint8_t kind = kChatKind;
  bool own = false;
  std::uint64_t local_id = 0;  // from next_row_id
  std::int64_t timestamp = 0;
  std::uint32_t revision = 0;
  std::optional<MessageId> pending_request;
  std::uint8_t preview_mark = kNoPreview;
  Delivery delivery = Delivery::None;
  std::optional<std::int64_t> mark;  // starts absent; nothing here reads it
  std::int64_t carried = 0;
  std::optional<std::uint32_t> author_id;
  std::optional<std::int64_t> deleted_ms;
  RenderedBody document;
  friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

// A change to a message that is already shown: its new text, or its deletion.
struct RowEdit {
  std::string text;
  std::vector<ContentPart> parts;
  std::int64_t edited_ms = 0;
  RenderedBody document;
  friend bool operator==(const RowEdit&, const RowEdit&) = default;
};
struct RowDeletion {
  std::uint8_t kind = 0;
  std::int64_t kind_value = 0;
  std::optional<std::int64_t> deleted_ms;
  friend bool operator==(const RowDeletion&, const RowDeletion&) = default;
};
using RowChange = std::variant<RowEdit, RowDeletion>;

// Unique numbers for UI identity, never reused within a run.
std::uint64_t next_row_id() noexcept;

// The offer a message announces: from its text, else from its one text part.
std::optional<core::message_text::FileOffer> parse_offer(const std::string& text,
                                                         const std::vector<ContentPart>& parts);

// A fresh row (new local id, revision 0, no preview) with its delivery state derived once.
MessageRow message_row(MessageRecord record);

// The label of a delivery state; empty for none.
std::string_view delivery_label(Delivery delivery) noexcept;

// The state a row shows. A server that keeps no history saves no message, and the local history
// keeps them all: "not saved" would only say the message was lost.
Delivery shown_delivery(Delivery delivery, bool server_keeps_history) noexcept;

}  // namespace marvek::client::timeline
