#pragma once

// The desktop's handle on one running storage worker: its start in the `storage` sandbox kind,
// one request at a time under a deadline, the reply checks, and the typed calls the local history
// supervisor makes. A call that fails in transport or protocol kills and reaps the worker before
// it returns; the holder then drops the handle and starts a new worker for its next command. The
// one exception is a request that never reached the worker (its frame's write found no reader):
// that request goes once more, to a fresh worker started in the handle's place.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "ipc/storage/history_protocol.hpp"
#include "sandbox/host.hpp"
#include "sandbox/process.hpp"
#include "session/connection/error.hpp"

namespace marvek::session::workers {

namespace storage = ipc::storage;
using storage::HistoryReply;
using storage::HistoryRequest;
using storage::ServerHistoryMessage;

inline constexpr std::size_t kStorageFrameLimit = 12'582'912;
static_assert(kStorageFrameLimit == storage::kHistoryFrameLimit);
// The worker opens and migrates its database before it answers its first request.
inline constexpr std::chrono::seconds kFirstCallDeadline{65};
inline constexpr std::chrono::seconds kCallDeadline{5};
inline constexpr std::size_t kBatchItems = 100;
inline constexpr std::chrono::milliseconds kEndPatience{2'000};
inline constexpr std::size_t kBatchTextBytes = 2'097'152;

inline constexpr std::string_view kTimeoutSubject = "waiting for local history";
inline constexpr std::string_view kUnavailable = "Local history is unavailable.";
inline constexpr std::string_view kIdMismatch = "storage response ID mismatch";
inline constexpr std::string_view kUnexpectedReply = "unexpected storage response";

// One running storage worker. Owned by one task, which makes one call at a time.
struct StorageWorker {
  sandbox::SandboxedChild child;
  // Made from the child's descriptors on the first call, on that call's executor.
  std::unique_ptr<boost::asio::writable_pipe> input;
  std::unique_ptr<boost::asio::readable_pipe> output;
  Bytes outgoing;           // the frame being written
  std::uint64_t calls = 0;  // the last request id used
  bool failed = false;      // set by a failed call; never cleared
  runtime::Clock* clock = nullptr;
  // How the worker was started, for the fresh one that takes a request it never received. Without
  // a host such a request fails like any other.
  std::filesystem::path history;
  const sandbox::Host* host = nullptr;

  StorageWorker() = default;
  StorageWorker(StorageWorker&&) noexcept = default;
  StorageWorker& operator=(StorageWorker&&) noexcept = default;
  // Dropping the handle ends the child the way it ends by itself: its input closes, and it closes
  // its database (which folds the write-ahead log back into the file) and exits. One still running
  // after kEndPatience is killed.
  ~StorageWorker();
};

// Starts `marvek-storage-worker` from the running program's folder (as `host` reports it) in the
// storage sandbox with `history` bound at /data. `clock` measures the calls' deadlines; it and
// `host` must outlive the worker.
Result<StorageWorker, ConnectionError> start_storage_worker(
    const std::filesystem::path& history, const sandbox::Host& host = sandbox::system_host(),
    runtime::Clock& clock = runtime::steady_clock());

// One request and its checked reply. A Failed reply is the Worker error with the worker's text
// and leaves the worker usable; every other failure sets `failed` and returns only once the child
// has been reaped. When the request's frame could not be written because nothing read the
// worker's input any more (a broken pipe: the worker never had the whole request), the child is
// reaped and the request sent once to a fresh worker put in its place; a request the worker may
// have received is never sent twice.
boost::asio::awaitable<Result<HistoryReply, ConnectionError>> call_storage(StorageWorker& worker,
                                                                           HistoryRequest request);

// Stores the items in batches of at most kBatchItems and kBatchTextBytes of author and body text
// (a single larger item goes alone); the worker's ids in item order, or the first error.
boost::asio::awaitable<Result<std::vector<std::int64_t>, ConnectionError>> store_server_history(
    StorageWorker& worker, std::vector<ServerHistoryMessage> items);

// A Page, After or Around request; the worker's page unchanged.
boost::asio::awaitable<Result<storage::reply::Page, ConnectionError>> request_page(
    StorageWorker& worker, HistoryRequest request);

// An AssignSeq, Edit or Delete request; whether the worker changed a row.
boost::asio::awaitable<Result<bool, ConnectionError>> request_applied(StorageWorker& worker,
                                                                      HistoryRequest request);

// The batches store_server_history sends for these items, as item counts (for its tests and the
// supervisor's).
std::vector<std::size_t> server_history_batches(const std::vector<ServerHistoryMessage>& items);

}  // namespace marvek::session::workers
