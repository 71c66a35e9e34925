#pragma once

// The hand-over of received chat messages between the runtime's tasks and the desktop. A driver
// records where a message belongs (ChatOrigin) beside the chat render queue entry; the storage
// task turns the rendered entry into the supervisor's StoreMessage; and what the supervisor
// forwards after storing becomes the desktop's chat message (client event 9) and, for the
// connection's own echo, the pending-send echo (client event 11).
//
// The per-server driver's headers only forward-declare ChatOrigin: the driver's translation unit
// must stay small (GCC 12 fails on it when its headers grow).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/native/records.hpp"
#include "client/native/storage/commands.hpp"
#include "session/connection/events.hpp"

namespace marvek::client::native {

struct ChatOrigin {
  // The local history's key of the server the message arrived on.
  std::string server_key;
  session::connection::event::ChatTarget target;
  std::optional<session::connection::UserRecord> sender;
  // For an own message to a user: that user, as the driver last saw them.
  std::optional<session::connection::UserRecord> recipient;
  std::optional<std::int64_t> seq;  // the server's sequence number, for its own history
  bool own = false;
  // For the connection's own copy of a conversation send: the send's message id, which the
  // server's acknowledgement names when it gives the message its sequence number.
  std::optional<storage::Nonce> nonce;
  bool markup = false;     // the body is markup, not Markdown; set by the storage task
  bool moderated = false;  // a deletion made by a moderator
  // The body (or an edit's new body) as rendered before it was stored, shown by the desktop.
  std::shared_ptr<const Document> document;
};

// Where a received message belongs; none for one with no target this client can file it under.
std::shared_ptr<ChatOrigin> chat_origin(const session::connection::event::ChatMessage& message,
                                        std::string server_key);

// Where an end-to-end message, or an edit or deletion of a message, of that server conversation
// belongs.
std::shared_ptr<ChatOrigin> conversation_origin(
    const session::connection::ConversationId& conversation, std::string server_key,
    bool own = false);

// The conversation key a server conversation's edits, deletions and server pages are filed
// under, as its live messages are: that of the channel it is bound to (`channel`, the number as
// text, as the driver keeps it), else the conversation's own.
std::string server_conversation_key(const session::connection::ConversationId& conversation,
                                    std::string_view channel);

// The local history key of the server a driver connects to, as the desktop computes it for the
// server's bookmark: over the pinned certificate and the fingerprint the server presented.
std::string history_server_key(const std::string& host, std::uint16_t port,
                               const std::optional<std::string>& pin, std::string_view fingerprint);

// The storage request kinds a server history page sends: its messages for the local history, and
// the edits and deletions a recovery page brought.
inline constexpr std::uint8_t kStoreServerHistory = 5;
inline constexpr std::uint8_t kApplyServerChanges = 6;

// The supervisor command of a storage request: a received message (kind 0) or a confirmed edit or
// deletion (kind 4) forwarded by the chat render task, a server history page's messages (5) or
// changes (6), or a search (the request that carries one); none for other requests, an entry
// without its origin, or a page with nothing the local history can take.
std::optional<storage::StorageCommand> store_command(StorageRequest&& request);

// The desktop's events for one event of the supervisor: a forwarded conversation message
// becomes client event 9, and an own message also 11; an edit or deletion of a server
// conversation's message becomes 14; every other event stays as it is.
std::vector<ClientEvent> desktop_events(ClientEvent event);

// A server history page (client events 10 and 12), its failure (17) and a recovery batch (kind
// 0) reach the chat model as payloads made from what the event carries; an event that
// already has its payload, or carries neither, is left as it is.
void attach_chat_payload(ClientEvent& event);

// Hands the supervisor's events to the desktop through desktop_events, in order, until the
// supervisor's sender is gone or the desktop's channel closes.
boost::asio::awaitable<void> relay_history_events(EventReceiver from, EventSender to);

}  // namespace marvek::client::native
