#pragma once

// Outgoing text: plain texts, rich HTML parts and link-preview messages all wait in the send
// queue, and one pump writes them under the send bucket, re-checking each just before it leaves.
// A message goes as a Mumble TextMessage, or into a persistent conversation as an extension chat
// send on a history server.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/error.hpp"
#include "session/connection/state.hpp"

namespace marvek::session::connection {

// The connection's refusals of a text message it did not send, told as notices.
inline constexpr std::string_view kUnsentChannelGone = "This channel is no longer available.";
inline constexpr std::string_view kUnsentRecipientGone =
    "This recipient is no longer available. Your message was not sent.";
inline constexpr std::string_view kUnsentPeerOffline =
    "Images and messages over 64 KiB reach someone in a direct conversation only while they are "
    "online.";
inline constexpr std::string_view kUnsentTooLarge = "Message is empty or exceeds 256 KiB.";
inline constexpr std::string_view kUnsentEncrypted =
    "A queued plaintext message was refused on an encrypted server.";

// The server's refusal of an own message already written starts the notice that tells it,
// followed by the server's reason.
inline constexpr std::string_view kUnsentRefusedPrefix = "Your message was not sent: ";

// Whether a notice is one of those refusals: the message it answers was not sent.
bool is_unsent_text_notice(std::string_view text) noexcept;

// The echo of a Ping: when it is the barrier of held own messages, those up to it were read
// without a refusal and are shown now. False when the Ping was no such barrier.
boost::asio::awaitable<Result<bool, ConnectionError>> release_held_messages(
    ConnectionState& state, std::uint64_t timestamp);
// A denial of a text message (too long, or no permission to write): the oldest held own message
// is the one refused, and it is dropped with a notice that carries its body instead of shown. False
// when none is held.
boost::asio::awaitable<Result<bool, ConnectionError>> refuse_held_message(ConnectionState& state,
                                                                          std::string_view reason);
// Shows the held messages whose barrier the server has not echoed within its limit.
boost::asio::awaitable<Result<void, ConnectionError>> release_stale_held_messages(
    ConnectionState& state);

inline constexpr std::chrono::seconds kPreviewLifetime{30};
inline constexpr std::uint16_t kExtensionChatSend = 0x4E01;
inline constexpr std::string_view kPreviewUnsent =
    "The destination or its permissions changed. Your message was not sent.";

// The text of the first part that may not go, or nothing.
std::optional<std::string> check_rich_parts(std::span<const std::string> parts,
                                            std::uint64_t image_message_length, bool allow_html);

void enqueue_send(ConnectionState& state, QueuedSend send);
std::optional<QueuedSend> take_next_send(ConnectionState& state, RequestClock::time_point now);
// When the loop should run the pump again: the bucket's next admission or the earliest
// link-preview deadline; nothing for an empty queue.
std::optional<RequestClock::time_point> send_queue_wakeup(const ConnectionState& state);

namespace preview {
bool still_deliverable(const ConnectionState& state, const QueuedSend& send,
                       RequestClock::time_point now);
boost::asio::awaitable<Result<void, ConnectionError>> report_unsent(ConnectionState& state,
                                                                    std::uint64_t local_id);
}  // namespace preview

// Writes what the bucket admits now and reports what cannot go.
boost::asio::awaitable<Result<void, ConnectionError>> pump_send_queue(ConnectionState& state);

// SendTextMessage, SendRichMessage and SendPreviewMessage; other commands are left alone.
boost::asio::awaitable<Result<void, ConnectionError>> handle_text_request(ConnectionState& state,
                                                                          SessionCommand& command);

}  // namespace marvek::session::connection
