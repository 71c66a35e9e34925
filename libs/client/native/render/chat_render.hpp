#pragma once

// The two long-lived rendering tasks of the runtime. The chat render task renders the bodies of
// received messages and confirmed edits in batches of up to 64, one content worker per batch,
// before they go to the local history; the history render task renders the rows of each page
// the local history reads back, one worker per page. Neither loses anything when the worker
// cannot be used: messages go on without documents, history rows with their raw text.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "client/native/records.hpp"
#include "ipc/host/content_host.hpp"

namespace marvek::client::native {

inline constexpr std::size_t kChatRenderBatch = 64;
inline constexpr std::string_view kHistoryWorkerStopped = "Local history worker has stopped.";
// The storage request kinds the chat render task forwards.
inline constexpr std::uint8_t kStoreReceivedMessage = 0;
inline constexpr std::uint8_t kApplyConfirmedChange = 4;

// One content-worker run of a batch of requests.
using BatchRunner = std::function<
    boost::asio::awaitable<Result<std::vector<ipc::host::RequestResult>, ipc::host::WorkerError>>(
        std::vector<ipc::records::ContentRequest>)>;

// ipc::host::run_request on the located worker; none when there is no worker.
std::optional<BatchRunner> worker_batches(std::optional<std::filesystem::path> worker,
                                          ipc::host::Timings timings = {});

boost::asio::awaitable<void> chat_render_task(connection::Receiver<ChatRenderEntry> entries,
                                              connection::Sender<StorageRequest> storage,
                                              EventSender events, std::optional<BatchRunner> run);

boost::asio::awaitable<void> history_render_task(connection::Receiver<storage::RenderJob> pages,
                                                 EventSender events,
                                                 std::optional<BatchRunner> run);

// What a Markdown history row shows when its body could not be rendered: its raw text in one
// block. A markup row gets no document instead and shows its plain text.
Document fallback_document(std::string text);

}  // namespace marvek::client::native
