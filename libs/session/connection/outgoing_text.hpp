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

// Whether a notice is one of those refusals: the message it answers was not sent.
bool is_unsent_text_notice(std::string_view text) noexcept;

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
