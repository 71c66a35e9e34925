#pragma once

// The desktop's side of one transfer worker: one process per offer or download, started in the
// `transfer` sandbox kind, with a request writer task and an event reader task between the
// holder's two queues and the worker's pipes. The holder learns that the session ended only
// from the closing of `events`; it ends the session by queueing Stop and dropping `requests`.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "ipc/transfer/transfer_protocol.hpp"
#include "sandbox/host.hpp"
#include "session/connection/error.hpp"

namespace marvek::session::workers {

using ipc::transfer::TransferEvent;
using ipc::transfer::TransferRequest;

inline constexpr std::size_t kTransferRequestCapacity = 4;
inline constexpr std::size_t kTransferEventCapacity = 8;
inline constexpr std::chrono::seconds kTransferWriteDeadline{3};
// How long the end waits for the worker to close its output after its input was closed.
inline constexpr std::chrono::seconds kTransferReaderGrace{2};
inline constexpr std::string_view kTransferWriteSubject = "writing to worker";

struct TransferWorker {
  sync::Sender<TransferRequest> requests;  // capacity 4
  sync::Receiver<TransferEvent> events;    // capacity 8; closes when the session ends
};

// Where the worker is looked up and which clock measures the session's deadlines (the clock must
// outlive the session).
struct TransferOptions {
  const sandbox::Host* host = nullptr;  // none: the system
  runtime::Clock* clock = nullptr;      // none: the steady clock
};

// Starts `marvek-transfer-worker` from the running program's folder, with `file` bound at /input
// for an offer or nothing for a download, and hands the session's tasks to `rt`. Blocks the
// calling thread for the spawn; must not be called from a thread of `rt`. Io when the worker
// cannot be located, Worker with the launcher's text when it cannot be started; no process is
// left behind then.
Result<TransferWorker, ConnectionError> start_transfer_worker_blocking(
    runtime::Runtime& rt, const std::optional<std::filesystem::path>& file,
    TransferOptions options = {});

// Waits until every transfer session has ended, its worker with it, or `patience` has passed;
// true when none is left. The program waits so at its end: a worker that was told to stop gives
// back its code first, and the end of the program would take it along.
bool wait_for_transfer_sessions(std::chrono::milliseconds patience);

// One request frame (id 1) written whole within kTransferWriteDeadline: Timeout "writing to
// worker" when it passes, Io for a failed write, Worker with the frame error's text for a
// request over the frame limit (nothing is written then).
boost::asio::awaitable<Result<void, ConnectionError>> write_frame_with_deadline(
    boost::asio::writable_pipe& input, std::uint64_t request_id, const TransferRequest& request,
    runtime::Clock& clock);

}  // namespace marvek::session::workers
