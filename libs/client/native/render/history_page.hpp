#pragma once

// The rendering of one history page a server sent: the message bodies through the content
// worker, the display names, the records for the local history and, for a page that recovers a
// conversation's history, the edits and deletions it carries. It holds one page-rendering permit
// for its whole life and checks before each hand-over that its connection is still the current
// one; when it is not, it stops without telling anyone.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/native/history/coordinator.hpp"
#include "client/native/records.hpp"
#include "session/proto/extension_messages.hpp"

namespace marvek::client::native {

// Renders one body: Markdown when the flag is set, else the server's markup.
using BodyRenderer =
    std::function<boost::asio::awaitable<ipc::host::Rendered>(std::string text, bool markdown)>;

// The renderer of the program: ipc::host::render_for_client with the content worker next to it.
BodyRenderer client_body_renderer();

struct HistoryPageJob {
  PagePermit permit;
  PendingPage entry;
  // Where the conversation's messages go in the local history; none: nowhere.
  std::optional<HistoryPlacement> placement;
  // Whether the connection the page came on is still the current one.
  std::function<bool()> is_current;
  session::proto::HistoryPage page;
  // Sequence numbers whose decryption failed: shown, never stored, and not applied as changes.
  std::vector<std::uint64_t> undecrypted;
  std::size_t encoded_length = 0;
  EventSender events;
  connection::Sender<StorageRequest> storage;
  BodyRenderer render;
};

// The request kind a page answers: 0 the newest page, 1 older, 2 newer, 3 around.
std::uint32_t page_request_kind(const PendingPage& entry);

// Spawned by the driver, not awaited; gives the permit back on every path.
boost::asio::awaitable<void> render_history_page(std::unique_ptr<HistoryPageJob> job);

}  // namespace marvek::client::native
