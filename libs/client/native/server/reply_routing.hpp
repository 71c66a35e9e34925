#pragma once

// Where the driver sends a server's reply to a request the runtime keeps the context of: back to
// the desktop with that context, to the end-to-end side first, to the change applier or to a
// page-rendering task. The lookup-and-take happens under the coordinator's mutex alone; the
// driver acts on the result afterwards, outside it.

#include <optional>
#include <string>
#include <variant>

#include "client/native/history/coordinator.hpp"
#include "session/proto/extension_message.hpp"

namespace marvek::client::native {

inline constexpr std::string_view kOtherConversation =
    "The server answered for another conversation.";
inline constexpr std::string_view kRecoveryPageInvalid =
    "History recovery returned an invalid or non-advancing page.";
inline constexpr std::string_view kRenderingBusy =
    "History rendering is busy; retry this page shortly.";

namespace route {
// Not the runtime's: the desktop gets the reply as it came.
struct Forward {};
// Another server's or connection's, or nobody's page: nothing happens.
struct Drop {};
// The page request failed: client event 17 with the request's context.
struct PageFailed {
  PendingPage entry;
  std::string text;
};
// The edit or deletion failed: client event 16.
struct ChangeFailed {
  PendingRequest entry;
  std::string text;
};
// The server confirmed the edit or deletion.
struct ApplyChange {
  PendingRequest entry;
};
// An end-to-end server's page goes to the end-to-end side to be decrypted first.
struct Decrypt {};
// A matching page, with the rendering permit it holds while it renders.
struct RenderPage {
  PagePermit permit;
  PendingPage entry;
};
}  // namespace route

using ReplyRoute = std::variant<route::Forward, route::Drop, route::PageFailed, route::ChangeFailed,
                                route::ApplyChange, route::Decrypt, route::RenderPage>;

// The route of a failure reply (Error), a chat acknowledgement (ChatAck) or a history page of
// the server `owner` answers on; every other message is forwarded. `end_to_end`: the server
// offers "e2ee/1", whose pages are decrypted before they are rendered.
ReplyRoute route_reply(HistoryCoordinator& coordinator, const HistoryOwner& owner,
                       const session::proto::ExtensionMessage& message, bool end_to_end);

}  // namespace marvek::client::native
