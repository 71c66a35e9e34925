#pragma once

// Sending one chat message: whether it may leave at all, the length rules the server applies,
// the command it goes as, and the pending send that holds back a second message until the
// first is answered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/client/model.hpp"
#include "client/native/authority/bound_send.hpp"
#include "client/native/delivery.hpp"
#include "link-preview/card/card.hpp"

namespace marvek::client::chat {

using client::Client;
using client::ConversationTarget;
using client::ServerEntry;

inline constexpr std::size_t kMaxMessageBytes = 262'144;
inline constexpr std::uint32_t kDefaultTextLimit = 5'000;
inline constexpr std::uint32_t kDefaultHtmlLimit = 131'072;
// An unanswered send stops holding back the next one after this long.
inline constexpr std::uint64_t kPendingSendMs = 30'000;
// The connection shows an own message that its server has not refused within 10 s, so the text
// of a written link-preview message is kept no longer than this; at most this many are kept.
inline constexpr std::uint64_t kWrittenPreviewMs = 30'000;
inline constexpr std::size_t kMaxWrittenPreviews = 64;

inline constexpr std::string_view kConnectFirst = "Connect before sending a message.";
inline constexpr std::string_view kConversationGone = "This conversation is no longer available.";
inline constexpr std::string_view kEncryptionSetUp = "End-to-end encryption is being set up.";

// Why a text is too long for the client or the server.
class MessageLengthError {
 public:
  enum class Kind : std::uint8_t { ClientLimit, TextLimit, HtmlLimit };
  static MessageLengthError client_limit() { return {Kind::ClientLimit, 256}; }
  static MessageLengthError text_limit(std::uint32_t limit) { return {Kind::TextLimit, limit}; }
  static MessageLengthError html_limit(std::uint32_t limit) { return {Kind::HtmlLimit, limit}; }
  Kind kind() const noexcept { return kind_; }
  std::uint32_t limit() const noexcept { return limit_; }
  std::string message() const;
  std::string debug() const;

 private:
  MessageLengthError(Kind kind, std::uint32_t limit) : kind_(kind), limit_(limit) {}
  Kind kind_;
  std::uint32_t limit_;
};

struct SendOutcome {
  enum class Kind : std::uint8_t { NotSent, TooLong, Failed, Sent };
  Kind kind = Kind::NotSent;
  std::string text;  // the reason of Failed
  friend bool operator==(const SendOutcome&, const SendOutcome&) = default;
};

// Where a message goes: an explicit channel or user, or the conversation at a position of the
// entry's list.
struct SendTarget {
  enum class Tag : std::uint8_t { Channel = 0, User = 1, Conversation = 2 };
  Tag tag = Tag::Conversation;
  std::uint32_t id = 0;      // channel id or session
  std::size_t position = 0;  // conversation position
  static SendTarget channel(std::uint32_t channel) { return {Tag::Channel, channel, 0}; }
  static SendTarget user(std::uint32_t session) { return {Tag::User, session, 0}; }
  static SendTarget conversation(std::size_t at) { return {Tag::Conversation, 0, at}; }
};

// A conversation's target with the peer it is bound to, when it has one.
struct MessageTarget {
  ConversationTarget target;
  std::optional<std::uint64_t> peer_authority;
  bool user() const noexcept { return peer_authority.has_value(); }
};

inline constexpr std::string_view kPreviewNotQueued =
    "Link preview sends cannot be queued in this session.";

// The card the composer's draft holds ready for a text, and what it was made for: the message
// carries it only when all of it still agrees with the message and the open conversation.
struct ComposedPreview {
  std::string server_id;
  std::int32_t conversation = 0;
  std::string text;
  std::string link;
  ::marvek::link_preview::card::LinkPreviewCard card;
};

// The card as a message to this conversation carries it, under the server's limits; none when
// the card no longer fits the message, its link or the conversation.
std::optional<native::PreviewAttachment> preview_attachment(const Client& client,
                                                            const ServerEntry& entry,
                                                            std::size_t position,
                                                            std::string_view text,
                                                            const ComposedPreview& preview);

// With a preview, a message to a conversation of a plain server goes with its card (through
// the handle's preview send) when `preview_attachment` gives one; otherwise without it.
SendOutcome send_message(Client& client, std::size_t server, SendTarget target, std::string text,
                         const std::optional<ComposedPreview>& preview = std::nullopt);
// To the open conversation; NotSent when none is open.
SendOutcome send_to_open_conversation(Client& client, std::string text,
                                      const std::optional<ComposedPreview>& preview = std::nullopt);

std::variant<MessageTarget, std::string> message_target(ServerEntry& entry, std::size_t position);
// For a conversation with a user: whether that user is on the server, rebinding the
// conversation to the user's current record when so.
bool direct_peer_available(ServerEntry& entry, std::size_t position);

// The UTF-16 length the server counts: continuation bytes count 0, four-byte leads 2.
std::size_t utf16_units(std::string_view text) noexcept;
// The length rules of a plain server for the text as it will be converted.
std::optional<MessageLengthError> check_message_length(const ServerEntry& entry,
                                                       std::string_view text);

// Drops the pending send of the server, when it has one. A text still waiting for the connection
// to send it never reached the server: it goes into `Client::unsent_texts`.
void drop_pending_send(Client& client, std::string_view server_id);
// Keeps the text of a link-preview message the connection wrote (`Client::written_previews`),
// dropping those older than `kWrittenPreviewMs` and the oldest beyond `kMaxWrittenPreviews`.
void remember_written_preview(Client& client, Client::WrittenPreview written);
// The text of the written link-preview message with this request id, taken out of the list.
std::optional<Client::WrittenPreview> take_written_preview(Client& client,
                                                           std::string_view server_id,
                                                           std::uint64_t request_id);
// Drops a pending send left unanswered for 30,000 ms; true when one was dropped.
bool expire_pending_send(Client& client, std::uint64_t now);
// Whether an echo of the server answers the pending send's text: as written, or as the
// connection converted it for the server.
bool echo_matches(const client::PendingSend& pending, std::string_view echoed);

}  // namespace marvek::client::chat
